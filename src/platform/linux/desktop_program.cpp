/*
 * Assembles and runs the Linux desktop program. The builder's chained calls only store parts. run
 * checks that the required parts are present, starts GTK on X11, builds the shell and each
 * service, gathers references to them into an App, attaches that App and the handler to the shell,
 * queues window creation and the setup hook, and then runs the GTK loop. Every part is owned by
 * Parts inside the builder, so the references in App stay valid for as long as the builder exists.
 */
#include "platform/linux/desktop_program.h"

#include "audio/system_audio_input.h"
#include "main/program_exit.h"
#include "platform/linux/desktop_services.h"
#include "platform/linux/gtk_shell.h"
#include "platform/linux/main_thread.h"
#include "platform/linux/services/linux_services.h"
#include "platform/linux/x11_hotkeys.h"

#include <gtk/gtk.h>

#include <cstdio>
#include <string>

namespace tamberlyn::linux_desktop {

namespace {

// Prints the message after the RUN_FAILED prefix and returns FATAL_EXIT for run to return.
int fatal_run_error(const std::string& error)
{
    print_fatal(std::string(RUN_FAILED) + error);
    return FATAL_EXIT;
}

}

struct ProgramBuilder::Parts {
    std::unique_ptr<AppState> state;
    // The hotkey facility needs the display, so registering it chooses it and `run` makes it.
    std::function<std::unique_ptr<HotkeyFacility>()> make_hotkeys;
    CommandHandler handler;
    SetupHook setup;

    // Made when the shell is built; they live until the process ends.
    std::unique_ptr<ShellContext> context;
    std::unique_ptr<GtkShell> shell;
    std::unique_ptr<HotkeyFacility> hotkeys;
    std::unique_ptr<AutostartFacility> autostart;
    std::unique_ptr<Clipboard> clipboard;
    std::unique_ptr<KeySynthesizer> keys;
    std::unique_ptr<ForegroundWindows> foreground;
    std::unique_ptr<SystemSettings> system_settings;
    std::unique_ptr<AudioInput> audio_input;
    std::unique_ptr<App> app;
};

ProgramBuilder::ProgramBuilder()
    : m_parts(std::make_unique<Parts>())
{
}

ProgramBuilder::~ProgramBuilder() = default;

ProgramBuilder& ProgramBuilder::register_autostart()
{
    m_parts->autostart = linux_services::make_xdg_autostart();
    return *this;
}

ProgramBuilder& ProgramBuilder::register_global_hotkeys()
{
    // Stores the factory, not a facility; run calls it only after GTK has opened the display.
    m_parts->make_hotkeys = make_x11_hotkeys;
    return *this;
}

ProgramBuilder& ProgramBuilder::manage(std::unique_ptr<AppState> state)
{
    m_parts->state = std::move(state);
    return *this;
}

ProgramBuilder& ProgramBuilder::invoke_handler(CommandHandler handler)
{
    m_parts->handler = std::move(handler);
    return *this;
}

ProgramBuilder& ProgramBuilder::setup(SetupHook hook)
{
    m_parts->setup = std::move(hook);
    return *this;
}

int ProgramBuilder::run(ShellContext context)
{
    Parts& parts = *m_parts;
    // These checks come before any GTK call, so a missing part fails without touching the display.
    if (!parts.state)
        return fatal_run_error("no managed state was handed to the shell");
    if (!parts.autostart || !parts.make_hotkeys)
        return fatal_run_error("the start-at-login and global hotkey facilities must be registered");
    if (!parts.handler || !parts.setup)
        return fatal_run_error("no command handler or setup hook was installed");

    const std::string program_word(context.identity.program_word);
    const std::string name(context.identity.name);
    // The identity fields are copied into strings so that c_str gives null-terminated text.
    g_set_prgname(program_word.c_str());
    g_set_application_name(name.c_str());
    // The hotkeys, the clipboard, the synthetic keys and the foreground tracking all speak X11.
    gdk_set_allowed_backends("x11");
    // GTK gets no command line: the program takes no arguments and none may change its behaviour.
    if (!gtk_init_check(nullptr, nullptr))
        return fatal_run_error("cannot open an X11 display");

    // The context moves to the heap because the shell keeps a reference to it, and the parameter
    // dies when run returns.
    parts.context = std::make_unique<ShellContext>(std::move(context));
    parts.shell = std::make_unique<GtkShell>(*parts.context);
    parts.hotkeys = parts.make_hotkeys();
    parts.clipboard = make_gtk_clipboard(*parts.shell);
    parts.keys = make_xtest_key_synthesizer();
    parts.foreground = make_ewmh_foreground_windows();
    parts.system_settings = linux_services::make_system_settings();
    parts.audio_input = make_system_audio_input();
    // App holds references to the objects made above, so none of them may be replaced while App
    // lives.
    parts.app = std::make_unique<App>(App{
        .state = *parts.state,
        .shell = *parts.shell,
        .hotkeys = *parts.hotkeys,
        .autostart = *parts.autostart,
        .clipboard = *parts.clipboard,
        .keys = *parts.keys,
        .foreground = *parts.foreground,
        .system_settings = *parts.system_settings,
        .audio_input = *parts.audio_input,
    });
    // Attached before the loop starts, so the setup closure and the first page messages find the
    // app and handler in place.
    parts.shell->attach(*parts.app, parts.handler);

    // When the loop starts: the configured windows first, then the setup hook. Until the hook
    // returns, nothing else is dispatched.
    post_to_main_thread([&parts] {
        // The setup hook runs only if every configured window was created.
        Status status = parts.shell->create_configured_windows();
        if (status)
            status = parts.setup(*parts.app);
        // A failure in either step ends the loop with FATAL_EXIT through the shell; parts is
        // captured by reference, which holds because run is still inside run_loop while the
        // closure runs.
        if (!status) {
            print_fatal(std::string(SETUP_FAILED) + status.error());
            parts.shell->exit(FATAL_EXIT);
        }
    });
    // run returns whatever exit code the loop ends with.
    return parts.shell->run_loop();
}

}
