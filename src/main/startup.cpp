#include "main/startup.h"

// Interim until start-up lands.
namespace tamberlyn {

Status setup_app(App&, const std::string&) { return Status::success(); }

}
