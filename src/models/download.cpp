#include "models/download.h"

// Interim: model download arrives with its own change.
namespace tamberlyn {

Status download_model(App&, const std::string&) { return make_error("Model download is not available in this build yet."); }

}
