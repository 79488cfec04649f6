/*
 * Checks how hotkey key names become X11 keysyms and how a hotkey is shown as text. Every name in
 * HOTKEY_KEY_NAMES must give a non-zero keysym of its own. Sample names from each family give
 * known keysyms. Near misses give 0. describe_hotkey writes the modifiers in a fixed order before
 * the key.
 */
#include "platform/linux/x11_hotkeys.h"
#include "platform/linux/x11_keysyms.h"

#include "main/hotkey_keys.h"

#include <X11/XF86keysym.h>
#include <X11/keysym.h>
#include <gtest/gtest.h>

#include <set>

namespace tamberlyn::linux_desktop {
namespace {

TEST(X11Keysyms, EveryHotkeyKeyNameHasItsOwnKeysym)
{
    // insert's second member is false when the keysym is already present, so a second name landing
    // on the same keysym fails the test.
    std::set<unsigned long> seen;
    for (std::string_view name : HOTKEY_KEY_NAMES) {
        unsigned long keysym = x11_keysym_for(name);
        // Zero means "no keysym", the same value the near-miss test below expects.
        EXPECT_NE(keysym, 0u) << name;
        // Play/pause and play are one key on X11; every other name is its own key.
        if (name != "MediaPlayPause") {
            EXPECT_TRUE(seen.insert(keysym).second) << name << " shares its keysym";
        }
    }
}

TEST(X11Keysyms, FamiliesAndNamedKeys)
{
    struct Case {
        std::string_view name;
        unsigned long keysym;
    };
    // Each numbered family is tested at both ends (A and Z, 0 and 9, F1 and F24, Numpad0 and
    // Numpad9), along with names that differ from X11's own, such as Enter for XK_Return.
    const Case cases[] = {
        {"KeyA", XK_a},
        {"KeyZ", XK_z},
        {"Digit0", XK_0},
        {"Digit9", XK_9},
        {"F1", XK_F1},
        {"F9", XK_F9},
        {"F24", XK_F24},
        {"Space", XK_space},
        {"Enter", XK_Return},
        {"Quote", XK_apostrophe},
        {"Backquote", XK_grave},
        {"Numpad0", XK_KP_0},
        {"Numpad9", XK_KP_9},
        {"NumpadEnter", XK_KP_Enter},
        {"PageDown", XK_Page_Down},
        {"ArrowLeft", XK_Left},
        {"Escape", XK_Escape},
        {"AudioVolumeUp", XF86XK_AudioRaiseVolume},
        {"MediaTrackPrevious", XF86XK_AudioPrev},
    };
    for (const Case& c : cases)
        EXPECT_EQ(x11_keysym_for(c.name), c.keysym) << c.name;
}

TEST(X11Keysyms, NamesOutsideTheListHaveNone)
{
    // Each is a near miss: a bare letter, a lowercase letter, a number out of range (F0, F25,
    // Digit10), a leading zero, a sign, X11's own name "Return", or a change of case.
    for (std::string_view name : {"", "A", "Keya", "KeyAA", "Key", "F0", "F25", "F01", "Digit10", "Digit", "Numpad10",
                                  "Return", "SPACE", "space", "Digit-1", "F+1"})
        EXPECT_EQ(x11_keysym_for(name), 0u) << name;
}

TEST(X11Hotkeys, DescriptionNamesModifiersAndKey)
{
    // Modifiers come out as Control, Alt, Shift, Super, and false ones are left out.
    EXPECT_EQ(describe_hotkey({.control = true, .alt = false, .shift = true, .super = false, .key = "Space"}),
              "Control+Shift+Space");
    EXPECT_EQ(describe_hotkey({.control = true, .alt = true, .shift = true, .super = true, .key = "KeyR"}),
              "Control+Alt+Shift+Super+KeyR");
    // With no modifier set, the key name stands alone with no plus sign.
    EXPECT_EQ(describe_hotkey({.key = "F9"}), "F9");
}

}
}
