#include "pipeline/delivery.h"

// Interim: text delivery arrives with the dictation pipeline.
namespace tamberlyn {

void foreground_tracker_thread(App&) { }

Result<std::string> deliver_text(App&, const std::string&, OutputMode, bool)
{
    return make_error("Text delivery is not available in this build yet.");
}

Status copy_to_clipboard(App&, std::string_view)
{
    return make_error("Failed to set clipboard: the clipboard is not available in this build yet.");
}

}
