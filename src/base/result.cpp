/*
 * Turns an errno value into text through std::generic_category's message.
 */
#include "base/result.h"

#include <system_error>

namespace tamberlyn {

std::string system_error_text(int code) { return std::generic_category().message(code); }

}
