#include "platform/linux/desktop_services.h"

namespace tamberlyn::linux_desktop {

namespace {

// Interim: the GTK clipboard arrives with text delivery.
class GtkTextClipboard final : public Clipboard {
public:
    Result<std::string> read_text() override { return make_error("The clipboard is not available in this build yet."); }
    Status write_text(std::string_view) override { return make_error("The clipboard is not available in this build yet."); }
};

}

std::unique_ptr<Clipboard> make_gtk_clipboard(Shell&) { return std::make_unique<GtkTextClipboard>(); }

}
