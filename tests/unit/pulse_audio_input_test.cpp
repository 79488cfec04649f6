// The libpulse audio input, and the choice between it and SDL, against a PulseAudio server that the
// test starts itself (its own folder and socket; the machine's server is never reached) whose
// default source is a pipe the test writes into: the default configuration, the blocks and samples
// the stream hands on in each format, which source it records from, what becomes of it when that
// source or the server goes, and which input records under which settings.
//
// What a PulseAudio server (16.1) gives a record stream, probed with a mono microphone behind
// sources of other channel maps (module-remap-source, each channel a copy of the microphone):
//
// | source's channels            | stream asks for mono | 2 ch, default map | the source's own map |
// |------------------------------|----------------------|-------------------|----------------------|
// | mono                         | heard                | heard (copied)    | heard                |
// | front-left,front-right       | heard (averaged)     | heard             | heard                |
// | aux0,aux1; aux0..aux3        | heard (averaged)     | silence           | heard                |
// | rear-left alone              | heard                | heard             | heard                |
// | 5.1 with lfe                 | heard, rescaled      | heard, rescaled   | heard exactly        |
// | with enable-remixing = no:   |                      |                   |                      |
// | mono                         | heard                | silence           | heard                |
// | front-left,front-right       | silence              | heard             | heard                |
// | aux..., rear-left alone      | silence              | silence           | heard                |
//
// Formats and rates: the server converts the source's (s16le here, float, 44.1 kHz on its null
// sink's monitor) to what the stream asks for, leaving the channels as they are when the maps match.
// Devices: a stream that names no source follows the default source and is moved by the server
// when its source goes, to the next default, which may be a speaker's monitor; one connected with
// PA_STREAM_DONT_MOVE is killed instead (the stream fails, the connection stays). The default
// source may itself be a monitor when the user or a desktop tool chose it. A server that dies ends
// the connection ("Connection terminated"); one that stops answering leaves every request waiting.
#include "audio/pulse_audio_input.h"
#include "audio/system_audio_input.h"
#include "support/sdl_leak_suppressions.h"
#include "support/system_library_race_suppressions.h"
#include "support/temp_config.h"
#include "support/watchdog.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <mutex>
#include <optional>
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
    // `remixing` false runs the server with "enable-remixing = no", as some users configure it.
    explicit TestSoundServer(const fs::path& folder, bool remixing = true)
        : m_socket(folder / "native")
        , m_fifo(folder / "mic.fifo")
    {
        const fs::path script = folder / "test.pa";
        write_file(script,
                   "load-module module-native-protocol-unix auth-anonymous=1 socket=" + m_socket.string()
                       + "\nload-module module-pipe-source source_name=testmic file=" + m_fifo.string()
                       + " format=s16le rate=16000 channels=1\nset-default-source testmic\n");
        const fs::path home = folder / "home";
        fs::create_directories(home / ".config" / "pulse");
        if (!remixing)
            write_file(home / ".config" / "pulse" / "daemon.conf", "enable-remixing = no\n");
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
        end(SIGTERM);
        ::unsetenv("PULSE_SERVER");
    }

    bool running() const { return m_fd >= 0 && fs::exists(m_socket); }

    // Runs pactl against this server; its output, or nothing when it failed.
    std::optional<std::string> pactl(const std::string& arguments)
    {
        // A server that hangs must fail the command, not the test run.
        FILE* pipe = ::popen(("timeout 20 pactl " + arguments + " 2>/dev/null").c_str(), "r");
        if (!pipe)
            return std::nullopt;
        std::string output;
        std::array<char, 4096> buffer{};
        for (std::size_t got; (got = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0;)
            output.append(buffer.data(), got);
        if (::pclose(pipe) != 0)
            return std::nullopt;
        return output;
    }

    // A source named `name` whose every channel, named by `channel_map`, carries the microphone.
    bool add_source(const std::string& name, const std::string& channel_map)
    {
        const auto channels = std::count(channel_map.begin(), channel_map.end(), ',') + 1;
        std::string master_map = "mono";
        for (int i = 1; i < channels; ++i)
            master_map += ",mono";
        return pactl("load-module module-remap-source source_name=" + name
                     + " master=testmic channels=" + std::to_string(channels) + " channel_map=" + channel_map
                     + " master_channel_map=" + master_map + " remix=no")
            .has_value();
    }

    // The server stops answering, as a process that hangs, and later dies.
    void freeze() { ::kill(m_pid, SIGSTOP); }
    void die() { end(SIGKILL); }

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
    void end(int signal)
    {
        if (m_pid <= 0)
            return;
        ::kill(m_pid, signal);
        // A frozen server takes SIGTERM only once it runs again.
        ::kill(m_pid, SIGCONT);
        within(20s, "pulseaudio's exit", [&] { ::waitpid(m_pid, nullptr, 0); });
        m_pid = -1;
    }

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

// Records `played` with `request`, then checks that every channel of every frame carries the
// matching sample (16-bit as played, float scaled to [-1, 1]).
template <typename Sample>
void expect_recording_hears(AudioInput& input, TestSoundServer& server, const StreamRequest& request,
                            const std::vector<std::int16_t>& played, const std::string& label)
{
    Received<Sample> received;
    auto stream = open_recording(input, request, received);
    ASSERT_TRUE(stream.ok()) << label << ": " << stream.error();
    ASSERT_TRUE(stream.value()->start().ok()) << label;
    server.play(played);
    wait_for(received, played.size() * request.channels);
    stream.value().reset();
    std::lock_guard lock(received.mutex);
    ASSERT_EQ(received.samples.size(), played.size() * request.channels) << label;
    for (std::size_t i = 0; i < received.samples.size(); ++i) {
        const double heard = std::is_same_v<Sample, float> ? received.samples[i] * 32768.0 : received.samples[i];
        ASSERT_NEAR(heard, played[i / request.channels], 0.5)
            << label << ", frame " << i / request.channels << ", channel " << i % request.channels;
    }
    EXPECT_TRUE(received.errors.empty()) << label << ": " << received.errors.front();
}

template <typename Sample> bool wait_for_error(Received<Sample>& received)
{
    for (int waited = 0; waited < 300; ++waited) {
        {
            std::lock_guard lock(received.mutex);
            if (!received.errors.empty())
                return true;
        }
        std::this_thread::sleep_for(10ms);
    }
    return false;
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

// Whatever the names of the microphone's channels and whether the server remixes, the stream
// carries what the microphone hears; also when the source has other channels than the stream asks
// for (the default source changed between the question about its format and the stream).
TEST_F(PulseAudioInputTest, TheMicrophoneIsHeardWhateverItsChannelMap)
{
    struct Case {
        const char* channel_map;  // nullptr: the microphone itself, mono
        std::uint16_t channels;  // what the stream asks for; 0: the source's channels
        StreamFormat format;
        bool remixing;
    } cases[] = {
        {nullptr, 0, StreamFormat::I16, true},
        {"aux0,aux1", 0, StreamFormat::I16, true},
        {"aux0,aux1", 0, StreamFormat::F32, true},
        {"aux0,aux1,aux2,aux3", 0, StreamFormat::I16, true},
        {"rear-left", 0, StreamFormat::I16, true},
        {"front-left,front-right,rear-left,rear-right,front-center,lfe", 0, StreamFormat::I16, true},
        {"aux0,aux1,aux2,aux3", 2, StreamFormat::I16, true},
        {"aux0,aux1,aux2,aux3", 2, StreamFormat::F32, true},
        {"aux0,aux1", 1, StreamFormat::I16, true},
        {"front-left,front-right", 3, StreamFormat::I16, true},
        // The server's own remixing turned off: only identical channel names meet.
        {"aux0,aux1", 0, StreamFormat::I16, false},
        {"front-left,front-right", 1, StreamFormat::I16, false},
        {nullptr, 2, StreamFormat::F32, false},
    };
    const auto played = ramp(4000);
    bool remixing = true;
    int number = 0;
    for (const auto& c : cases) {
        const std::string label = std::string(c.channel_map ? c.channel_map : "mono") + ", "
            + std::to_string(c.channels) + " channels asked" + (c.remixing ? "" : ", no remixing");
        if (c.remixing != remixing) {
            remixing = c.remixing;
            m_server.reset();
            fs::create_directories(m_dir.path() / "other");
            m_server = std::make_unique<TestSoundServer>(m_dir.path() / "other", remixing);
            ASSERT_TRUE(m_server->running()) << label;
        }
        const std::string source = c.channel_map ? "source" + std::to_string(++number) : "testmic";
        if (c.channel_map) {
            ASSERT_TRUE(m_server->add_source(source, c.channel_map)) << label;
        }
        ASSERT_TRUE(m_server->pactl("set-default-source " + source)) << label;
        auto input = make_pulse_audio_input();
        const auto config = input->default_config();
        ASSERT_TRUE(config.ok()) << label << ": " << config.error();
        const StreamRequest request{c.channels ? c.channels : config.value().channels, 16000, c.format, 160};
        if (c.format == StreamFormat::I16)
            expect_recording_hears<std::int16_t>(*input, *m_server, request, played, label);
        else
            expect_recording_hears<float>(*input, *m_server, request, played, label);
    }
}

// A speaker's monitor is no microphone: with the default source set to one, the stream records
// the microphone (with the monitor's channels, which is what the recorder asks for then); with no
// microphone left, the stream is refused.
TEST_F(PulseAudioInputTest, ASpeakersMonitorIsNeverRecorded)
{
    ASSERT_TRUE(m_server->pactl("load-module module-null-sink sink_name=speaker"));
    ASSERT_TRUE(m_server->pactl("set-default-source speaker.monitor"));
    auto input = make_pulse_audio_input();
    ASSERT_TRUE(input->has_default_device());
    const auto config = input->default_config();
    ASSERT_TRUE(config.ok()) << config.error();
    EXPECT_EQ(config.value().channels, 2);
    expect_recording_hears<std::int16_t>(*input, *m_server, {config.value().channels, 16000, StreamFormat::I16, 160},
                                         ramp(1600), "default source a monitor");

    ASSERT_TRUE(m_server->pactl("unload-module module-pipe-source"));
    Received<std::int16_t> received;
    auto stream = open_recording(*input, {2, 16000, StreamFormat::I16, 160}, received);
    ASSERT_FALSE(stream.ok());
    EXPECT_EQ(stream.error(), "the sound server has no microphone");
}

// The stream stays on the microphone it started on, also when the default source changes to a
// speaker's monitor; when the microphone goes away the stream ends, reported once, instead of
// being moved to what is left (the monitor). What was heard before is kept.
TEST_F(PulseAudioInputTest, TheStreamStaysOnItsMicrophoneAndEndsWithIt)
{
    ASSERT_TRUE(m_server->pactl("load-module module-null-sink sink_name=speaker"));
    auto input = make_pulse_audio_input();
    Received<std::int16_t> received;
    auto stream = open_recording(*input, {1, 16000, StreamFormat::I16, 160}, received);
    ASSERT_TRUE(stream.ok()) << stream.error();
    ASSERT_TRUE(stream.value()->start().ok());
    const auto played = ramp(3200);
    m_server->play({played.begin(), played.begin() + 1600});
    wait_for(received, 1600);
    ASSERT_TRUE(m_server->pactl("set-default-source speaker.monitor"));
    std::this_thread::sleep_for(100ms);
    m_server->play({played.begin() + 1600, played.end()});
    wait_for(received, played.size());

    ASSERT_TRUE(m_server->pactl("unload-module module-pipe-source"));
    EXPECT_TRUE(wait_for_error(received));
    EXPECT_EQ(m_server->pactl("list short source-outputs"), "");
    std::this_thread::sleep_for(100ms);
    stream.value().reset();
    std::lock_guard lock(received.mutex);
    EXPECT_EQ(received.samples, played);
    EXPECT_EQ(received.errors, std::vector<std::string>{"the input device went away: Entity killed"});
}

// A server that dies is reported once by each stream: through `on_error` by a running one, and by
// `start` alone for one whose start was waiting for the server.
TEST_F(PulseAudioInputTest, AServerThatDiesIsReportedOncePerStream)
{
    auto input = make_pulse_audio_input();
    Received<std::int16_t> running;
    auto running_stream = open_recording(*input, {1, 16000, StreamFormat::I16, 160}, running);
    ASSERT_TRUE(running_stream.ok()) << running_stream.error();
    ASSERT_TRUE(running_stream.value()->start().ok());
    Received<std::int16_t> starting;
    auto starting_stream = open_recording(*input, {1, 16000, StreamFormat::I16, 160}, starting);
    ASSERT_TRUE(starting_stream.ok()) << starting_stream.error();

    m_server->freeze();
    auto started = std::async(std::launch::async, [&] { return starting_stream.value()->start(); });
    std::this_thread::sleep_for(300ms);
    m_server->die();
    const Status status = within(20s, "the start that waited for the dead server", [&] { return started.get(); });
    EXPECT_EQ(status.error(), "Connection terminated");
    EXPECT_TRUE(wait_for_error(running));
    starting_stream.value().reset();
    running_stream.value().reset();
    EXPECT_EQ(starting.errors, std::vector<std::string>{});
    EXPECT_EQ(running.errors, std::vector<std::string>{"the sound server went away: Connection terminated"});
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
