// Drives the X11 desktop services (clipboard, synthetic keys, foreground windows) and text
// delivery from the integration tests. It runs a GTK main loop like the desktop program and
// answers one command per line of standard input on a worker thread, so clipboard calls go
// through the main-thread hand-over the transcription worker uses:
//
//   foreground                      -> the foreground window id, 0 for none
//   activate <id>                   -> true | false
//   write <text> / main-write <text> -> ok | error <message>   (worker thread / main thread)
//   read / main-read                -> text <text> | error <message>   (worker thread / main thread)
//   hold-control                    -> ok | error <message>    (presses Control, ends the session)
//   held                            -> the key codes the server has down, space separated
//   group <n>                       -> the keyboard group now locked
//   deliver <id> <mode> <0|1> <text> -> ok <message> | error <message>
//   track <pill id>                 -> ok, then `last` gives the tracker's last foreground window
//   strict-x-errors                 -> ok; from now on an X error that reaches the process-wide
//                                      handler ends the process (Xlib's default handler)
//   quit
#include "pipeline/delivery.h"
#include "platform/linux/desktop_services.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#undef Status

#include <gtk/gtk.h>

#include <future>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>

using namespace tamberlyn;

namespace {

gboolean run_closure(gpointer data)
{
    (*static_cast<std::function<void()>*>(data))();
    return G_SOURCE_REMOVE;
}

void delete_closure(gpointer data) { delete static_cast<std::function<void()>*>(data); }

// Only the main-thread hand-over matters here; the window and tray operations belong to the
// desktop shell.
class DriverShell final : public Shell {
public:
    Status emit_event(std::string_view, std::string_view) override { return Status::success(); }
    bool run_on_main_thread(std::function<void()> task) override
    {
        g_idle_add_full(G_PRIORITY_DEFAULT, run_closure, new std::function<void()>(std::move(task)), delete_closure);
        return true;
    }
    void spawn_task(std::function<void()> task) override { std::thread(std::move(task)).detach(); }
    bool window_exists(std::string_view) override { return false; }
    Status show_window(std::string_view) override { return unsupported(); }
    Status hide_window(std::string_view) override { return unsupported(); }
    Status focus_window(std::string_view) override { return unsupported(); }
    Status create_window(const WindowOptions&) override { return unsupported(); }
    NativeWindow native_window(std::string_view) override { return 0; }
    Status build_tray(const std::vector<TrayMenuEntry>&, const IconImage&, std::string_view,
                      std::function<void(std::string_view)>) override
    {
        return unsupported();
    }
    void exit(int) override { gtk_main_quit(); }
    std::optional<std::filesystem::path> resource_dir() override { return std::nullopt; }

private:
    static Status unsupported() { return make_error("not part of the services driver"); }
};

class NoHotkeys final : public HotkeyFacility {
public:
    Status unregister_all() override { return Status::success(); }
    Status register_hotkey(const ParsedHotkey&, std::function<void(HotkeyEvent)>) override
    {
        return make_error("not part of the services driver");
    }
};

class NoAutostart final : public AutostartFacility {
public:
    Result<bool> is_enabled() override { return false; }
    Status enable() override { return make_error("not part of the services driver"); }
    Status disable() override { return Status::success(); }
};

class NoSystemSettings final : public SystemSettings {
public:
    void open_microphone_settings() override { }
};

class NoAudioInput final : public AudioInput {
public:
    bool has_default_device() override { return false; }
    Result<InputConfig> default_config() override { return make_error("not part of the services driver"); }
    Result<std::unique_ptr<InputStream>> open_stream(const StreamRequest&, StreamCallbacks) override
    {
        return make_error("not part of the services driver");
    }
};

std::string rest_of(std::istringstream& words)
{
    std::string rest;
    std::getline(words, rest);
    if (!rest.empty() && rest.front() == ' ')
        rest.erase(0, 1);
    return rest;
}

std::string answer(const Status& status) { return status ? "ok" : "error " + status.error(); }

std::string held_keys()
{
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return "error no display";
    char keys[32] = {};
    XQueryKeymap(display, keys);
    XCloseDisplay(display);
    std::string out;
    for (int code = 0; code < 256; ++code) {
        if (keys[code / 8] & (1 << (code % 8)))
            out += (out.empty() ? "" : " ") + std::to_string(code);
    }
    return out;
}

std::string lock_group(int group)
{
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return "error no display";
    XkbLockGroup(display, XkbUseCoreKbd, static_cast<unsigned int>(group));
    XSync(display, False);
    XkbStateRec state{};
    XkbGetState(display, XkbUseCoreKbd, &state);
    XCloseDisplay(display);
    return std::to_string(state.group);
}

class Driver {
public:
    Driver()
        : clipboard(linux_desktop::make_gtk_clipboard(shell))
        , keys(linux_desktop::make_xtest_key_synthesizer())
        , foreground(linux_desktop::make_ewmh_foreground_windows())
        , app{state, shell, hotkeys, autostart, *clipboard, *keys, *foreground, system_settings, audio_input}
    {
    }

    std::string run(const std::string& line)
    {
        std::istringstream words(line);
        std::string command;
        words >> command;
        if (command == "foreground")
            return std::to_string(foreground->foreground_window());
        if (command == "activate") {
            NativeWindow window = 0;
            words >> window;
            return foreground->set_foreground_window(window) ? "true" : "false";
        }
        if (command == "write")
            return answer(clipboard->write_text(rest_of(words)));
        if (command == "main-write")
            return on_main_thread([this, text = rest_of(words)] { return answer(clipboard->write_text(text)); });
        if (command == "read")
            return read_clipboard();
        if (command == "main-read")
            return on_main_thread([this] { return read_clipboard(); });
        if (command == "hold-control") {
            auto session = keys->create_session();
            return session ? answer(session.value()->press(SynthKey::Control)) : "error " + session.error();
        }
        if (command == "held")
            return held_keys();
        if (command == "group") {
            int group = 0;
            words >> group;
            return lock_group(group);
        }
        if (command == "deliver")
            return deliver(words);
        if (command == "track") {
            NativeWindow pill = 0;
            words >> pill;
            PILL_HWND.exchange(pill);
            std::thread([this] { foreground_tracker_thread(app); }).detach();
            return "ok";
        }
        if (command == "strict-x-errors") {
            XSetErrorHandler(nullptr);
            return "ok";
        }
        if (command == "last")
            return std::to_string(LAST_FOREGROUND_HWND.load());
        return "error unknown command " + command;
    }

private:
    std::string read_clipboard()
    {
        auto text = clipboard->read_text();
        return text ? "text " + text.value() : "error " + text.error();
    }

    std::string deliver(std::istringstream& words)
    {
        NativeWindow target = 0;
        std::string mode;
        int restore = 0;
        words >> target >> mode >> restore;
        LAST_FOREGROUND_HWND.exchange(target);
        auto delivered = deliver_text(app, rest_of(words),
                                      mode == "clipboardOnly" ? OutputMode::ClipboardOnly : OutputMode::AutoPaste,
                                      restore != 0);
        return delivered ? "ok " + delivered.value() : "error " + delivered.error();
    }

    std::string on_main_thread(std::function<std::string()> work)
    {
        std::promise<std::string> done;
        auto answer = done.get_future();
        shell.run_on_main_thread([&] { done.set_value(work()); });
        return answer.get();
    }

    DriverShell shell;
    NoHotkeys hotkeys;
    NoAutostart autostart;
    NoSystemSettings system_settings;
    NoAudioInput audio_input;
    AppState state{AppSettings{}, false};
    std::unique_ptr<Clipboard> clipboard;
    std::unique_ptr<KeySynthesizer> keys;
    std::unique_ptr<ForegroundWindows> foreground;
    App app;
};

}

int main()
{
    if (!gtk_init_check(nullptr, nullptr)) {
        std::cerr << "cannot open the display\n";
        return 1;
    }
    // Never destroyed: the tracker thread keeps using it until the process ends.
    Driver& driver = *new Driver;
    std::thread commands([&driver] {
        std::cout << "ready" << std::endl;
        std::string line;
        while (std::getline(std::cin, line) && line != "quit")
            std::cout << driver.run(line) << std::endl;
        g_idle_add(
            [](gpointer) -> gboolean {
                gtk_main_quit();
                return G_SOURCE_REMOVE;
            },
            nullptr);
    });
    gtk_main();
    commands.join();
    return 0;
}
