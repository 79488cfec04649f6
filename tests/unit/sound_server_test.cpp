// What the session's sound server gives when it is asked about its sources, as the program meets
// it: no socket at all, a socket that nothing listens on (a crashed server's leftover), and a
// server that takes the connection and never answers (hung, or stopped). The first two mean that
// there is no server, at once, and recording may turn to SDL; the last is a server that is there,
// which SDL would reach through ALSA's PulseAudio plugin and hang on too, so libpulse stays chosen
// and the start is refused with the reason.
#include "audio/sound_server.h"
#include "audio/system_audio_input.h"
#include "support/temp_config.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

using namespace tamberlyn;
using namespace tamberlyn::testing;
using namespace std::chrono_literals;

namespace {

constexpr int QUERY_TIMEOUT_MS = 300;

// A unix socket at `path`: listening (the kernel takes connections into its queue, and nobody ever
// accepts or answers them) or bound and closed again.
int make_socket(const std::filesystem::path& path, bool listening)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0) << std::strerror(errno);
    if (listening) {
        EXPECT_EQ(::listen(fd, 16), 0);
        return fd;
    }
    ::close(fd);
    return -1;
}

}

TEST(SoundServer, NoServerIsToldFromAServerThatDoesNotAnswer)
{
    TempConfigDir dir;
    const auto silent_path = dir.path() / "silent";
    const int silent = make_socket(silent_path, true);
    make_socket(dir.path() / "leftover", false);

    struct Case {
        const char* what;
        std::filesystem::path socket;
        bool silent;
    } cases[] = {
        {"no socket", dir.path() / "missing", false},
        {"nothing listening", dir.path() / "leftover", false},
        {"never answers", silent_path, true},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(::setenv("PULSE_SERVER", ("unix:" + c.socket.string()).c_str(), 1), 0);
        const auto began = std::chrono::steady_clock::now();
        const PulseSources sources = pulse_sources(QUERY_TIMEOUT_MS);
        const auto took = std::chrono::steady_clock::now() - began;
        EXPECT_FALSE(sources.answered) << c.what;
        EXPECT_EQ(sources.silent, c.silent) << c.what;
        // Only a server that is there costs the whole wait.
        if (c.silent)
            EXPECT_GE(took, std::chrono::milliseconds(QUERY_TIMEOUT_MS)) << c.what;
        else
            EXPECT_LT(took, std::chrono::milliseconds(QUERY_TIMEOUT_MS)) << c.what;
    }

    // The recording's questions: a device, whose configuration gives the reason. SDL, which would
    // reach the same server, is not asked; here it would find no device at all.
    ASSERT_EQ(::setenv("PULSE_SERVER", ("unix:" + silent_path.string()).c_str(), 1), 0);
    ::unsetenv("SDL_AUDIODRIVER");
    auto input = make_system_audio_input();
    EXPECT_TRUE(input->has_default_device());
    const auto config = input->default_config();
    ASSERT_FALSE(config.ok());
    EXPECT_EQ(config.error(), "the sound server did not answer in time");
    ::close(silent);
}
