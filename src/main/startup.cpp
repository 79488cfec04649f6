#include "main/startup.h"

#include "base/atomic_file.h"
#include "base/config_dir.h"
#include "base/gpu_probe.h"
#include "main/hotkey.h"
#include "main/program_exit.h"
#include "main/settings_store.h"
#include "main/tray_menu.h"
#include "pipeline/delivery.h"
#include "state/app_log.h"
#include "state/app_status.h"
#include "state/history.h"
#include "whisper/engine.h"

#include <csignal>
#include <system_error>
#include <thread>

namespace tamberlyn {

void set_up_process()
{
    // Under a file size limit the system ends a process at its first write past the limit, with
    // no reply to whoever asked for the save or the download; ignored, the write fails with "File
    // too large" and the command reports it.
    std::signal(SIGXFSZ, SIG_IGN);
}

CoreStartup load_core_settings(AppSettings& settings)
{
    CoreStartup startup;
    startup.config_folder = config_dir();
    // Saves cut short by a crash or a kill left their temporary files, old transcripts among
    // them. The next save of the same file would remove them too, but that may never come.
    remove_leftover_temporaries(settings_path());
    remove_leftover_temporaries(history_path());
    settings = load_settings_at_startup();
    startup.hotkey = settings.hotkey;
    return startup;
}

void create_core_state(CoreStartup& startup, AppSettings settings)
{
    bool gpu = gpu_device_present();
    startup.state = std::make_unique<AppState>(std::move(settings), gpu);
}

CoreStartup start_core()
{
    AppSettings settings;
    CoreStartup startup = load_core_settings(settings);
    create_core_state(startup, std::move(settings));
    return startup;
}

Status setup_app(App& app, const std::string& hotkey)
{
    if (auto resources = app.shell.resource_dir())
        app.state.resource_dir.set(std::move(resources));

    // Each copy takes its own lock; the two are never held together.
    std::string model = app.state.current_settings.get().model;
    auto resource_dir = app.state.resource_dir.get();

    // The preload holds up the main thread so that the first dictation does not pay for the load.
    if (auto model_path = find_model_file(model, resource_dir)) {
        if (Status loaded = ensure_model_loaded(app.state.engine, *model_path); !loaded)
            append_log("app", "Failed to pre-load model: " + loaded.error());
    }

    if (Status registered = register_hotkey(app, hotkey); !registered)
        append_log("app", "Initial hotkey registration failed: " + registered.error());

    if (Status tray = build_tray(app); !tray)
        return tray;

    if (NativeWindow pill = app.shell.native_window("pill"))
        PILL_HWND.exchange(pill, std::memory_order_seq_cst);

    try {
        std::thread tracker([&app] { foreground_tracker_thread(app); });
        tracker.detach();
    } catch (const std::system_error& error) {
        return make_error(std::string(SPAWN_FAILED) + error.what());
    }

    emit_app_status(app, StatusKind::Idle, "Tamberlyn ready.");
    return Status::success();
}

}
