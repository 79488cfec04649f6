#include "main/window_icon.h"

#include <array>
#include <cstdint>

namespace tamberlyn {

namespace {

constexpr int ICON_SIZE = 16;

// Interim artwork: an opaque navy square until the application icon's own pixels are compiled in.
constexpr auto make_pixels()
{
    std::array<std::uint8_t, ICON_SIZE * ICON_SIZE * 4> pixels{};
    for (std::size_t i = 0; i < pixels.size(); i += 4) {
        pixels[i + 0] = 23;
        pixels[i + 1] = 31;
        pixels[i + 2] = 57;
        pixels[i + 3] = 255;
    }
    return pixels;
}

constexpr auto PIXELS = make_pixels();

}

const IconImage& default_window_icon()
{
    static const IconImage icon{ICON_SIZE, ICON_SIZE, PIXELS.data()};
    return icon;
}

}
