#include "main/window_icon.h"

#include <array>
#include <cstdint>

namespace tamberlyn {

namespace {

constexpr int ICON_SIZE = 16;

// The application icon at 16 pixels, straight-alpha RGBA rows from the top-left corner, compiled
// in from icons/window-icon-16.rgba (rendered from icons/icon-16.svg by icons/render.sh).
constexpr std::array<std::uint8_t, ICON_SIZE * ICON_SIZE * 4> PIXELS{
#include "window_icon_pixels.inc"
};

}

const IconImage& default_window_icon()
{
    static const IconImage icon{ICON_SIZE, ICON_SIZE, PIXELS.data()};
    return icon;
}

}
