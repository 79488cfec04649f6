#include "platform/linux/services/linux_services.h"

#include <array>
#include <cerrno>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>

extern char** environ;

namespace tamberlyn::linux_services {

namespace {

// The desktops' sound-input pages, in order of preference: GNOME's, then PulseAudio's own mixer.
constexpr std::array<std::array<const char*, 3>, 2> SOUND_SETTINGS_COMMANDS = {{
    {"gnome-control-center", "sound", nullptr},
    {"pavucontrol", nullptr, nullptr},
}};

// Starts a program found on PATH, with no shell and with standard input from /dev/null (the
// harness speaks its protocol over our standard streams). The child's exit is collected by a
// detached thread so that it never lingers as a zombie; nobody waits for it.
bool spawn_detached(const char* const* argv)
{
    posix_spawn_file_actions_t actions;
    if (posix_spawn_file_actions_init(&actions) != 0)
        return false;
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);

    pid_t child = 0;
    int error = posix_spawnp(&child, argv[0], &actions, nullptr, const_cast<char* const*>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0)
        return false;

    try {
        std::thread([child] {
            int status = 0;
            while (::waitpid(child, &status, 0) < 0 && errno == EINTR) { }
        }).detach();
    } catch (const std::system_error&) {
        // Without a reaper the finished child stays a zombie until we exit; it still started.
    }
    return true;
}

class SoundSettingsOpener final : public SystemSettings {
public:
    void open_microphone_settings() override
    {
        for (const auto& command : SOUND_SETTINGS_COMMANDS)
            if (spawn_detached(command.data()))
                return;
    }
};

}

std::unique_ptr<SystemSettings> make_system_settings() { return std::make_unique<SoundSettingsOpener>(); }

}
