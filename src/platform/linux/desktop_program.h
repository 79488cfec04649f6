#pragma once

#include "base/result.h"
#include "config/shell_config.h"
#include "main/commands.h"
#include "state/app.h"

#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <string_view>

// The desktop program's shell builder: what `main` hands the shell before running its event loop.
// The platform behind it is chosen here, once (GTK 3 + WebKitGTK on X11). Used on the main thread.
namespace tamberlyn::linux_desktop {

using CommandHandler = std::function<bool(App&, std::string_view, const nlohmann::json&, ReplyChannel)>;
using SetupHook = std::function<Status(App&)>;

class ProgramBuilder {
public:
    ProgramBuilder();
    ~ProgramBuilder();
    ProgramBuilder(const ProgramBuilder&) = delete;
    ProgramBuilder& operator=(const ProgramBuilder&) = delete;

    // The start-at-login facility (the program's own executable, no extra arguments).
    ProgramBuilder& register_autostart();
    // The global hotkey facility, with no hotkey and no handler of its own.
    ProgramBuilder& register_global_hotkeys();
    // The shared state; the shell keeps it for the rest of the process.
    ProgramBuilder& manage(std::unique_ptr<AppState> state);
    // Called on the main thread for every page call that is not the shell's own.
    ProgramBuilder& invoke_handler(CommandHandler handler);
    // Runs once on the main thread when the loop starts, after the configured windows exist; a
    // failure ends the program with exit code 101.
    ProgramBuilder& setup(SetupHook hook);

    // Builds the shell and runs its event loop on this thread: when the loop starts, the
    // configured windows are created and the setup hook runs. Returns the exit code: the loop's,
    // or 101 after a fatal failure, whose message has gone to standard error (also when a
    // facility, the state, the handler or the hook was never handed over, or there is no X11
    // display). Call once; the context and everything built stay alive inside the builder, which
    // must outlive the loop.
    int run(ShellContext context);

private:
    struct Parts;
    std::unique_ptr<Parts> m_parts;
};

}
