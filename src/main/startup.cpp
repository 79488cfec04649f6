#include "main/startup.h"

#include "main/config_dir.h"
#include "main/gpu_probe.h"
#include "main/settings_store.h"

namespace tamberlyn {

CoreStartup start_core()
{
    CoreStartup startup;
    startup.config_folder = config_dir();
    AppSettings settings = load_settings_at_startup();
    startup.hotkey = settings.hotkey;
    bool gpu = gpu_device_present();
    startup.state = std::make_unique<AppState>(std::move(settings), gpu);
    return startup;
}

// Interim until the setup hook lands.
Status setup_app(App&, const std::string&) { return Status::success(); }

}
