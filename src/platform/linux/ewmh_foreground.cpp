#include "platform/linux/desktop_services.h"

namespace tamberlyn::linux_desktop {

namespace {

// Interim: foreground tracking arrives with text delivery.
class EwmhForegroundWindows final : public ForegroundWindows {
public:
    NativeWindow foreground_window() override { return 0; }
    bool set_foreground_window(NativeWindow) override { return false; }
};

}

std::unique_ptr<ForegroundWindows> make_ewmh_foreground_windows() { return std::make_unique<EwmhForegroundWindows>(); }

}
