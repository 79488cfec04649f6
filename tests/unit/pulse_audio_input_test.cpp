// The libpulse audio input, and the choice between it and SDL, against a PulseAudio server that the
// test starts itself (its own folder and socket; the machine's server is never reached) whose
// default source is a pipe the test writes into: the default configuration, the blocks and samples
// the stream hands on in each format, and which input records under which settings.
#include "audio/pulse_audio_input.h"
#include "audio/system_audio_input.h"
#include "support/sdl_leak_suppressions.h"
#include "support/system_library_race_suppressions.h"
#include "support/temp_config.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace tamberlyn;
using namespace tamberlyn::testing;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

bool pulseaudio_installed() { return std::system("command -v pulseaudio >/dev/null 2>&1") == 0; }

// A private PulseAudio server: a 16 kHz mono 16-bit pipe source as the default source and no sink.
// The test process's own PULSE_SERVER and PULSE_COOKIE point at it while it runs.
class TestSoundServer {
public:
    explicit TestSoundServer(const fs::path& folder)
        : m_socket(folder / "native")
        , m_fifo(folder / "mic.fifo")
    {
        const fs::path script = folder / "test.pa";
        write_file(script,
                   "load-module module-native-protocol-unix auth-anonymous=1 socket=" + m_socket.string()
                       + "\nload-module module-pipe-source source_name=testmic file=" + m_fifo.string()
                       + " format=s16le rate=16000 channels=1\nset-default-source testmic\n");
        const fs::path home = folder / "home";
        fs::create_directories(home);
        // The server's own environment: this process's, with its folders in the test's folder.
        std::vector<std::string> environment = {"HOME=" + home.string(), "XDG_RUNTIME_DIR=" + folder.string(),
                                                "PULSE_RUNTIME_PATH=" + folder.string()};
        for (char** entry = environ; *entry; ++entry) {
            const std::string_view text = *entry;
            if (!text.starts_with("HOME=") && !text.starts_with("XDG_RUNTIME_DIR=")
                && !text.starts_with("PULSE_RUNTIME_PATH=") && !text.starts_with("PULSE_SERVER="))
                environment.emplace_back(text);
        }
        std::vector<char*> envp;
        for (auto& entry : environment)
            envp.push_back(entry.data());
        envp.push_back(nullptr);
        std::vector<std::string> arguments = {
            "pulseaudio",      "-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no", "--system=false",
            "--disallow-exit", "-F", script.string()};
        std::vector<char*> argv;
        for (auto& argument : arguments)
            argv.push_back(argument.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t quiet;
        posix_spawn_file_actions_init(&quiet);
        for (int fd : {0, 1, 2})
            posix_spawn_file_actions_addopen(&quiet, fd, "/dev/null", O_RDWR, 0);
        if (posix_spawnp(&m_pid, "pulseaudio", &quiet, nullptr, argv.data(), envp.data()) != 0)
            m_pid = -1;
        posix_spawn_file_actions_destroy(&quiet);
        for (int waited = 0; m_pid > 0 && waited < 1000 && !(fs::exists(m_socket) && fs::exists(m_fifo)); ++waited)
            std::this_thread::sleep_for(10ms);
        ::setenv("PULSE_SERVER", ("unix:" + m_socket.string()).c_str(), 1);
        ::setenv("PULSE_COOKIE", (folder / "cookie").c_str(), 1);
        // Read and write: opening never waits for the server's end.
        m_fd = ::open(m_fifo.c_str(), O_RDWR);
    }

    ~TestSoundServer()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        if (m_pid > 0) {
            ::kill(m_pid, SIGTERM);
            ::waitpid(m_pid, nullptr, 0);
        }
        ::unsetenv("PULSE_SERVER");
    }

    bool running() const { return m_fd >= 0 && fs::exists(m_socket); }

    // What the microphone hears from now on, as fast as the pipe takes it.
    void play(const std::vector<std::int16_t>& samples)
    {
        const auto* bytes = reinterpret_cast<const char*>(samples.data());
        std::size_t left = samples.size() * sizeof(std::int16_t);
        while (left > 0) {
            const ssize_t written = ::write(m_fd, bytes, left);
            ASSERT_GT(written, 0);
            bytes += written;
            left -= static_cast<std::size_t>(written);
        }
    }

private:
    fs::path m_socket;
    fs::path m_fifo;
    pid_t m_pid = -1;
    int m_fd = -1;
};

class PulseAudioInputTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!pulseaudio_installed()) {
            const char* ci = std::getenv("CI");
            if (ci && std::string(ci) == "true")
                GTEST_FAIL() << "pulseaudio is not installed (CI=true)";
            GTEST_SKIP() << "pulseaudio is not installed";
        }
        m_server = std::make_unique<TestSoundServer>(m_dir.path());
        ASSERT_TRUE(m_server->running()) << "the test's PulseAudio server did not start";
    }

    TempConfigDir m_dir;
    std::unique_ptr<TestSoundServer> m_server;
};

// What one stream handed on: the sizes of its blocks and their samples in order.
template <typename Sample> struct Received {
    std::mutex mutex;
    std::vector<std::size_t> block_sizes;
    std::vector<Sample> samples;
    std::vector<std::string> errors;

    std::size_t size()
    {
        std::lock_guard lock(mutex);
        return samples.size();
    }
};

template <typename Sample>
Result<std::unique_ptr<InputStream>> open_recording(AudioInput& input, StreamRequest request, Received<Sample>& into)
{
    StreamCallbacks callbacks;
    auto on_data = [&into](std::span<const Sample> samples) {
        std::lock_guard lock(into.mutex);
        into.block_sizes.push_back(samples.size());
        into.samples.insert(into.samples.end(), samples.begin(), samples.end());
    };
    if constexpr (std::is_same_v<Sample, float>)
        callbacks.on_f32 = on_data;
    else
        callbacks.on_i16 = on_data;
    callbacks.on_error = [&into](std::string_view text) {
        std::lock_guard lock(into.mutex);
        into.errors.emplace_back(text);
    };
    return input.open_stream(request, std::move(callbacks));
}

template <typename Sample> void wait_for(Received<Sample>& received, std::size_t count)
{
    for (int waited = 0; waited < 500 && received.size() < count; ++waited)
        std::this_thread::sleep_for(10ms);
}

// A ramp that no reordering, repetition or loss of a block can leave unchanged.
std::vector<std::int16_t> ramp(std::size_t count)
{
    std::vector<std::int16_t> samples(count);
    for (std::size_t i = 0; i < count; ++i)
        samples[i] = static_cast<std::int16_t>(static_cast<int>(i * 7 % 20000) - 10000);
    return samples;
}

}

TEST_F(PulseAudioInputTest, TheDefaultSourceIsTheDeviceAndItsFormatTheConfiguration)
{
    auto input = make_pulse_audio_input();
    EXPECT_TRUE(input->has_default_device());
    const auto config = input->default_config();
    ASSERT_TRUE(config.ok()) << config.error();
    EXPECT_EQ(config.value().channels, 1);
    EXPECT_EQ(config.value().sample_rate, 16000u);
    EXPECT_EQ(config.value().format, SampleFormat::I16);
}

TEST_F(PulseAudioInputTest, HandsOnWhatTheMicrophoneHeardInWholeBlocksAndTheRestAtTheClose)
{
    auto input = make_pulse_audio_input();
    const auto played = ramp(16000 / 2 + 37);

    // 16-bit as the source has it: the samples unchanged.
    Received<std::int16_t> i16;
    auto stream = open_recording(*input, {1, 16000, StreamFormat::I16, 160}, i16);
    ASSERT_TRUE(stream.ok()) << stream.error();
    ASSERT_TRUE(stream.value()->start().ok());
    m_server->play(played);
    wait_for(i16, played.size() - 37);
    std::this_thread::sleep_for(200ms);
    stream.value().reset();
    {
        std::lock_guard lock(i16.mutex);
        EXPECT_EQ(i16.samples, played);
        ASSERT_FALSE(i16.block_sizes.empty());
        // Every block whole but the last, which closing the stream handed on with the 37 left over.
        for (std::size_t i = 0; i + 1 < i16.block_sizes.size(); ++i)
            EXPECT_EQ(i16.block_sizes[i], 160u) << "block " << i;
        EXPECT_EQ(i16.block_sizes.back(), 37u);
        EXPECT_TRUE(i16.errors.empty());
    }

    // Float and stereo, converted by the server: each frame the same sample twice, scaled to [-1, 1].
    Received<float> f32;
    stream = open_recording(*input, {2, 16000, StreamFormat::F32, 160}, f32);
    ASSERT_TRUE(stream.ok()) << stream.error();
    ASSERT_TRUE(stream.value()->start().ok());
    m_server->play(played);
    wait_for(f32, 2 * (played.size() - 37));
    std::this_thread::sleep_for(200ms);
    stream.value().reset();
    std::lock_guard lock(f32.mutex);
    ASSERT_EQ(f32.samples.size(), 2 * played.size());
    for (std::size_t i = 0; i < played.size(); ++i) {
        ASSERT_NEAR(f32.samples[2 * i], played[i] / 32768.0f, 1e-4f) << "frame " << i;
        ASSERT_EQ(f32.samples[2 * i + 1], f32.samples[2 * i]) << "frame " << i;
    }
    for (std::size_t i = 0; i + 1 < f32.block_sizes.size(); ++i)
        EXPECT_EQ(f32.block_sizes[i], 320u) << "block " << i;
}

TEST_F(PulseAudioInputTest, NothingIsHandedOnBeforeTheStart)
{
    auto input = make_pulse_audio_input();
    Received<std::int16_t> received;
    auto stream = open_recording(*input, {1, 16000, StreamFormat::I16, 160}, received);
    ASSERT_TRUE(stream.ok()) << stream.error();
    m_server->play(ramp(1600));
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(received.size(), 0u);

    ASSERT_TRUE(stream.value()->start().ok());
    m_server->play(ramp(1600));
    wait_for(received, 1600);
    EXPECT_GE(received.size(), 1600u);
}

// Which input records: SDL when SDL_AUDIODRIVER names another of its drivers (here its disk driver,
// whose configuration the test knows), else the sound server when it answers, else SDL without
// its PulseAudio driver, which with nothing else named finds no device. SDL takes its driver once
// per process, when it starts, so the case that leaves it none comes first.
TEST_F(PulseAudioInputTest, TheSoundServerRecordsUnlessSdlDriversAreNamed)
{
    const auto disk_input = m_dir.path() / "disk-input.raw";
    write_file(disk_input, std::string(48000 * 2 * sizeof(float), '\0'));
    ASSERT_EQ(::setenv("SDL_DISKAUDIOFILEIN", disk_input.c_str(), 1), 0);
    const std::string server = std::getenv("PULSE_SERVER");
    const std::string no_server = "unix:" + (m_dir.path() / "no-server").string();

    struct Case {
        const char* sdl_drivers;
        const std::string& pulse_server;
        bool has_device;
        std::uint32_t rate;
    } cases[] = {
        {"pulseaudio", no_server, false, 0},  // no server: SDL, without its PulseAudio driver
        {"disk", server, true, 48000},  // another SDL driver named: SDL
        {"pulseaudio", server, true, 16000},  // the server
        {"", server, true, 16000},  // nothing named: the server
        {"dummy,pulse", server, true, 16000},  // SDL's PulseAudio driver among others: the server
    };
    for (const auto& c : cases) {
        ::setenv("SDL_AUDIODRIVER", c.sdl_drivers, 1);
        ::setenv("PULSE_SERVER", c.pulse_server.c_str(), 1);
        auto input = make_system_audio_input();
        ASSERT_EQ(input->has_default_device(), c.has_device) << c.sdl_drivers << " " << c.pulse_server;
        if (!c.has_device)
            continue;
        const auto config = input->default_config();
        ASSERT_TRUE(config.ok()) << config.error();
        EXPECT_EQ(config.value().sample_rate, c.rate) << c.sdl_drivers;

        Received<float> received;
        auto stream = open_recording(
            *input,
            {config.value().channels, config.value().sample_rate, StreamFormat::F32, config.value().sample_rate / 100},
            received);
        ASSERT_TRUE(stream.ok()) << stream.error();
        ASSERT_TRUE(stream.value()->start().ok());
        m_server->play(ramp(1600));
        wait_for(received, 1600);
        stream.value().reset();
        EXPECT_GE(received.size(), 1600u) << c.sdl_drivers;
    }
    ::unsetenv("SDL_AUDIODRIVER");
}
