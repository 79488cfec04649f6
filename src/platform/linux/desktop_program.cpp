#include "platform/linux/desktop_program.h"

#include "platform/linux/desktop_services.h"
#include "platform/linux/gtk_shell.h"
#include "platform/linux/main_thread.h"
#include "platform/linux/services/linux_services.h"
#include "platform/linux/x11_hotkeys.h"

#include <gtk/gtk.h>

#include <cstdio>
#include <string>

namespace tamberlyn::desktop {

namespace {

constexpr int FATAL_EXIT = 101;

int fatal_run_error(const std::string& error)
{
    std::fprintf(stderr, "error while running tamberlyn application: %s\n", error.c_str());
    return FATAL_EXIT;
}

}

struct ProgramBuilder::Parts {
    bool autostart_registered = false;
    bool hotkeys_registered = false;
    std::unique_ptr<AppState> state;
    CommandHandler handler;
    SetupHook setup;

    // Made when the shell is built; they live until the process ends.
    std::unique_ptr<ShellContext> context;
    std::unique_ptr<linux_desktop::GtkShell> shell;
    std::unique_ptr<HotkeyFacility> hotkeys;
    std::unique_ptr<AutostartFacility> autostart;
    std::unique_ptr<Clipboard> clipboard;
    std::unique_ptr<KeySynthesizer> keys;
    std::unique_ptr<ForegroundWindows> foreground;
    std::unique_ptr<SystemSettings> system_settings;
    std::unique_ptr<App> app;
};

ProgramBuilder::ProgramBuilder()
    : m_parts(std::make_unique<Parts>())
{
}

ProgramBuilder::~ProgramBuilder() = default;

ProgramBuilder& ProgramBuilder::register_autostart()
{
    m_parts->autostart_registered = true;
    return *this;
}

ProgramBuilder& ProgramBuilder::register_global_hotkeys()
{
    m_parts->hotkeys_registered = true;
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
    if (!parts.state)
        return fatal_run_error("no managed state was handed to the shell");
    if (!parts.autostart_registered || !parts.hotkeys_registered)
        return fatal_run_error("the start-at-login and global hotkey facilities must be registered");
    if (!parts.handler || !parts.setup)
        return fatal_run_error("no command handler or setup hook was installed");

    const std::string program_word(context.identity.program_word);
    const std::string name(context.identity.name);
    g_set_prgname(program_word.c_str());
    g_set_application_name(name.c_str());
    // The hotkeys, the clipboard, the synthetic keys and the foreground tracking all speak X11.
    gdk_set_allowed_backends("x11");
    // GTK gets no command line: the program takes no arguments and none may change its behaviour.
    if (!gtk_init_check(nullptr, nullptr))
        return fatal_run_error("cannot open an X11 display");

    parts.context = std::make_unique<ShellContext>(std::move(context));
    parts.shell = std::make_unique<linux_desktop::GtkShell>(*parts.context);
    parts.hotkeys = linux_desktop::make_x11_hotkeys();
    parts.autostart = linux_services::make_xdg_autostart();
    parts.clipboard = linux_desktop::make_gtk_clipboard(*parts.shell);
    parts.keys = linux_desktop::make_xtest_key_synthesizer();
    parts.foreground = linux_desktop::make_ewmh_foreground_windows();
    parts.system_settings = linux_services::make_system_settings();
    parts.app = std::make_unique<App>(App{
        .state = *parts.state,
        .shell = *parts.shell,
        .hotkeys = *parts.hotkeys,
        .autostart = *parts.autostart,
        .clipboard = *parts.clipboard,
        .keys = *parts.keys,
        .foreground = *parts.foreground,
        .system_settings = *parts.system_settings,
    });
    parts.shell->attach(*parts.app, parts.handler);

    // When the loop starts: the configured windows first, then the setup hook. Until the hook
    // returns, nothing else is dispatched.
    linux_desktop::post_to_main_thread([&parts] {
        Status status = parts.shell->create_configured_windows();
        if (status)
            status = parts.setup(*parts.app);
        if (!status) {
            std::fprintf(stderr, "Failed to setup app: %s\n", status.error().c_str());
            parts.shell->exit(FATAL_EXIT);
        }
    });
    return parts.shell->run_loop();
}

}
