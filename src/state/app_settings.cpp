/*
 * Spells an OutputMode; anything but ClipboardOnly reads as autoPaste.
 */
#include "state/app_settings.h"

namespace tamberlyn {

const char* output_mode_name(OutputMode mode)
{
    return mode == OutputMode::ClipboardOnly ? "clipboardOnly" : "autoPaste";
}

}
