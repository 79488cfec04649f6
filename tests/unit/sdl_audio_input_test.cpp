// The SDL audio input over SDL's disk driver, which reads its "microphone" from a raw file of
// samples in the stream's format: the default configuration the driver leaves unknown, blocks of
// the size asked for, the file's samples in order, and a device that cannot be opened.
#include "audio/recorder.h"
#include "audio/sdl_audio_input.h"
#include "audio/sound_server.h"
#include "pipeline/recording.h"
#include "support/sdl_leak_suppressions.h"
#include "support/temp_config.h"
#include "support/watchdog.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace tamberlyn;
using namespace tamberlyn::testing;
using namespace std::chrono_literals;

namespace {

// SDL reads the driver's name once per process, when its audio subsystem starts; the disk driver
// reads its input file's name at every open.
void use_disk_input(const std::filesystem::path& file)
{
    ASSERT_EQ(::setenv("SDL_AUDIODRIVER", "disk", 1), 0);
    ASSERT_EQ(::setenv("SDL_DISKAUDIOFILEIN", file.c_str(), 1), 0);
}

}

TEST(SdlAudioInput, StreamThatCannotBeBuiltRefusesTheRecording)
{
    use_disk_input("/nonexistent/tamberlyn-capture.raw");
    auto input = make_sdl_audio_input();
    ::testing::internal::CaptureStderr();
    auto recorder = recorder_start(*input, MAX_RECORDING_SECONDS);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    ASSERT_FALSE(recorder.ok());
    EXPECT_EQ(recorder.error().rfind("Failed to build stream: ", 0), 0u) << recorder.error();
}

TEST(SdlAudioInput, DeliversTheDeviceAudioInBlocksOfTheRequestedSize)
{
    TempConfigDir dir;
    std::vector<float> file_samples(2 * 480 * 3);
    for (std::size_t i = 0; i < file_samples.size(); ++i)
        file_samples[i] = static_cast<float>(i) / 4096.0f;
    const auto file = dir.path() / "capture.raw";
    write_file(
        file,
        std::string_view(reinterpret_cast<const char*>(file_samples.data()), file_samples.size() * sizeof(float)));
    use_disk_input(file);
    auto input = make_sdl_audio_input();

    // The disk driver names no format: the stand-ins for what it leaves unknown.
    ASSERT_TRUE(input->has_default_device());
    const auto config = input->default_config();
    ASSERT_TRUE(config.ok()) << config.error();
    EXPECT_EQ(config.value().channels, 2);
    EXPECT_EQ(config.value().sample_rate, 48000u);

    std::mutex mutex;
    std::vector<std::size_t> chunk_sizes;
    std::vector<float> received;
    StreamCallbacks callbacks;
    callbacks.on_f32 = [&](std::span<const float> samples) {
        std::lock_guard lock(mutex);
        chunk_sizes.push_back(samples.size());
        received.insert(received.end(), samples.begin(), samples.end());
    };
    callbacks.on_error = [](std::string_view text) { ADD_FAILURE() << text; };
    auto stream = input->open_stream({2, 48000, StreamFormat::F32, 480}, std::move(callbacks));
    ASSERT_TRUE(stream.ok()) << stream.error();
    ASSERT_TRUE(stream.value()->start().ok());
    for (int waited = 0; waited < 500; ++waited) {
        {
            std::lock_guard lock(mutex);
            if (received.size() >= file_samples.size())
                break;
        }
        std::this_thread::sleep_for(10ms);
    }
    stream.value().reset();

    std::lock_guard lock(mutex);
    ASSERT_GE(received.size(), file_samples.size());
    EXPECT_EQ(std::vector<float>(received.begin(), received.begin() + file_samples.size()), file_samples);
    for (const auto size : chunk_sizes)
        EXPECT_EQ(size, 960u);
}

TEST(SdlAudioInput, DriverListsLoseOnlyThePulseAudioDriver)
{
    struct Case {
        const char* drivers;
        bool has_pulseaudio;
        const char* kept;
    } cases[] = {
        {"pulseaudio", true, ""},
        {"pulseaudio,alsa", true, "alsa"},
        {"alsa,pulseaudio,,jack,", true, "alsa,jack"},
        {"pulseaudio2,alsa", false, "pulseaudio2,alsa"},
        {"", false, ""},
        // SDL compares names without regard to case and takes the older name "pulse" as well.
        {"pulse,alsa", true, "alsa"},
        {"alsa,PulseAudio", true, "alsa"},
        {"PULSE", true, ""},
        {"pulsar,alsa", false, "pulsar,alsa"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(driver_list_without(c.drivers, is_pulseaudio_driver), c.kept) << c.drivers;
        EXPECT_EQ(driver_list_has(c.drivers, is_pulseaudio_driver), c.has_pulseaudio) << c.drivers;
    }
}

namespace {

// Asks for the default configuration until a question finds SDL held elsewhere, for five seconds
// at most; the refusal's text, or a note that every question was answered.
std::string refusal_while_held(AudioInput& input)
{
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (std::chrono::steady_clock::now() < deadline) {
        auto config = input.default_config();
        if (!config.ok())
            return config.error();
        std::this_thread::sleep_for(10ms);
    }
    return "every question was answered";
}

// Data callbacks that stop in the first call once `hold` is set, until `released` (ten seconds at
// most), as a device whose library hangs: closing the stream then waits for them.
struct HeldCallbacks {
    std::mutex mutex;
    std::condition_variable changed;
    bool hold = false;
    bool held = false;
    bool released = false;

    StreamCallbacks make()
    {
        StreamCallbacks callbacks;
        callbacks.on_f32 = [this](std::span<const float>) {
            std::unique_lock lock(mutex);
            if (!hold)
                return;
            held = true;
            changed.notify_all();
            changed.wait_for(lock, 10s, [this] { return released; });
        };
        callbacks.on_error = [](std::string_view) {};
        return callbacks;
    }

    void release()
    {
        std::lock_guard lock(mutex);
        released = true;
        changed.notify_all();
    }
};

constexpr StreamRequest STEREO_48K{2, 48000, StreamFormat::F32, 480};
constexpr const char* STILL = "the audio device did not answer in time (an earlier recording's device is still ";

}

// The question a recording's start asks first, finding SDL held by an earlier recording's device that
// hangs in the audio library, is refused within about a second and says what that device is stuck
// doing.
TEST(SdlAudioInput, AStartsQuestionRefusedForAnEarlierDeviceSaysWhetherItIsStillOpeningOrClosing)
{
    TempConfigDir dir;
    auto input = make_sdl_audio_input();
    const auto silence = dir.path() / "silence.raw";
    write_file(silence, "");
    use_disk_input(silence);
    ASSERT_TRUE(input->default_config().ok());

    {
        // Opening: the disk driver opens its input file, a named pipe that nobody writes yet.
        const auto fifo = dir.path() / "capture.fifo";
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
        use_disk_input(fifo);
        HeldCallbacks callbacks;
        // The future's end waits for the open, also when a check below gives up on it.
        Watchdog watchdog(30s, "the open of the disk driver's pipe");
        auto opening = std::async(std::launch::async, [&] { return input->open_stream(STEREO_48K, callbacks.make()); });
        EXPECT_EQ(refusal_while_held(*input), std::string(STILL) + "opening)");
        // A writer that comes and goes lets the open go on, to the end of an empty file.
        int writer = -1;
        for (int tries = 0; writer < 0 && tries < 500; ++tries) {
            writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (writer < 0)
                std::this_thread::sleep_for(10ms);
        }
        ASSERT_GE(writer, 0) << "the open never reached the pipe";
        ::close(writer);
        ASSERT_EQ(opening.wait_for(5s), std::future_status::ready);
        EXPECT_TRUE(opening.get().ok());
    }

    {
        // Closing: SDL waits for a data callback that does not return.
        use_disk_input(silence);
        HeldCallbacks callbacks;
        auto stream = input->open_stream(STEREO_48K, callbacks.make());
        ASSERT_TRUE(stream.ok()) << stream.error();
        {
            std::unique_lock lock(callbacks.mutex);
            callbacks.hold = true;
        }
        ASSERT_TRUE(stream.value()->start().ok());
        {
            std::unique_lock lock(callbacks.mutex);
            ASSERT_TRUE(callbacks.changed.wait_for(lock, 5s, [&] { return callbacks.held; }));
        }
        Watchdog watchdog(30s, "the close of the held stream");
        auto closing = std::async(std::launch::async, [open = std::move(stream).value()]() mutable { open.reset(); });
        EXPECT_EQ(refusal_while_held(*input), std::string(STILL) + "closing)");
        callbacks.release();
        EXPECT_EQ(closing.wait_for(5s), std::future_status::ready);
    }
}
