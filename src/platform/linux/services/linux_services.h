#pragma once

#include "platform/services.h"

#include <memory>

// Linux desktop services that need no display server connection.
namespace tamberlyn::linux_services {

// A per-user XDG autostart entry ($XDG_CONFIG_HOME/autostart/tamberlyn.desktop).
std::unique_ptr<AutostartFacility> make_xdg_autostart();
// Starts the desktop's sound settings (gnome-control-center sound, else pavucontrol).
std::unique_ptr<SystemSettings> make_system_settings();

}
