/*
 * Grabs chosen key combinations on the X root window of GDK's display and hands their presses and
 * releases to registered handlers. The constructor finds GDK's X11 display and installs a
 * root-window event filter; register_hotkey turns the key name into a keycode, grabs it under four
 * lock-key variants inside a GDK error trap, and records the registration. The filter then matches
 * each key event against that list, using a per-registration held flag so auto-repeat gives one
 * press and one release. Without an X11 display every method fails, and destruction removes the
 * filter and releases every grab.
 */
#include "platform/linux/x11_hotkeys.h"

#include "platform/linux/main_thread.h"
#include "platform/linux/x11_keysyms.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <gdk/gdk.h>
#include <gdk/gdkx.h>
// Xlib's macro would shadow the program's own Status type.
#undef Status

#include <array>
#include <vector>

namespace tamberlyn::linux_desktop {

// Modifiers come in the fixed order Control, Alt, Shift, Super, each followed by "+", then the key
// name: control and shift with "Space" give "Control+Shift+Space".
std::string describe_hotkey(const ParsedHotkey& hotkey)
{
    std::string text;
    if (hotkey.control)
        text += "Control+";
    if (hotkey.alt)
        text += "Alt+";
    if (hotkey.shift)
        text += "Shift+";
    if (hotkey.super)
        text += "Super+";
    return text + hotkey.key;
}

namespace {

// Only these bits of an event's state are compared with a registration's modifiers, so Caps Lock,
// Num Lock and other bits never stop a match.
constexpr unsigned RELEVANT_MODIFIERS = ControlMask | ShiftMask | Mod1Mask | Mod4Mask;

// Events arrive through a GDK filter on the root window rather than a second X connection with
// its own GSource: GDK already reads its connection on the main loop, so presses are dispatched
// on the main thread in order with everything else, and GDK's error traps can catch BadAccess.
class X11Hotkeys final : public HotkeyFacility {
public:
    X11Hotkeys()
    {
        GdkDisplay* display = gdk_display_get_default();
        // On a non-X11 display, or none, m_display stays null, which every method checks first.
        if (display && GDK_IS_X11_DISPLAY(display)) {
            m_gdk_display = display;
            m_display = GDK_DISPLAY_XDISPLAY(display);
            m_root = GDK_ROOT_WINDOW();
            // Held keys then repeat as presses without releases, so a held combination is one press.
            Bool supported = False;
            XkbSetDetectableAutoRepeat(m_display, True, &supported);
            // The filter receives `this`; the destructor removes it with the same pointer before
            // the object goes away.
            gdk_window_add_filter(gdk_get_default_root_window(), filter, this);
        }
    }

    ~X11Hotkeys() override
    {
        if (m_display) {
            gdk_window_remove_filter(gdk_get_default_root_window(), filter, this);
            static_cast<void>(unregister_all());
        }
    }

    tamberlyn::Status unregister_all() override
    {
        if (!m_display)
            return make_error("no X11 display");
        for (const Registration& registration : m_registrations)
            ungrab(registration.keycode, registration.modifiers);
        m_registrations.clear();
        XFlush(m_display);
        return tamberlyn::Status::success();
    }

    tamberlyn::Status register_hotkey(const ParsedHotkey& hotkey, std::function<void(HotkeyEvent)> handler) override
    {
        if (!m_display)
            return make_error("no X11 display");
        // A keysym of 0 means an unknown name and a keycode of 0 means this keyboard has no key
        // for it; both give the same error.
        unsigned long keysym = x11_keysym_for(hotkey.key);
        KeyCode keycode = keysym ? XKeysymToKeycode(m_display, keysym) : 0;
        if (keycode == 0)
            return make_error("Unable to register hotkey: " + hotkey.key);

        unsigned modifiers = (hotkey.control ? ControlMask : 0) | (hotkey.alt ? Mod1Mask : 0)
            | (hotkey.shift ? ShiftMask : 0) | (hotkey.super ? Mod4Mask : 0);
        // Duplicates are found by keycode and modifier bits, so two key names that resolve to the
        // same key with the same modifiers count as one hotkey.
        for (const Registration& registration : m_registrations)
            if (registration.keycode == keycode && registration.modifiers == modifiers)
                return make_error("HotKey already registered: " + describe_hotkey(hotkey));

        gdk_x11_display_error_trap_push(m_gdk_display);
        for (unsigned extra : lock_variants())
            XGrabKey(m_display, keycode, modifiers | extra, m_root, False, GrabModeAsync, GrabModeAsync);
        // The sync makes the server report any grab error before the trap is popped, so `error`
        // covers all four grabs.
        XSync(m_display, False);
        int error = gdk_x11_display_error_trap_pop(m_gdk_display);
        if (error != 0) {
            // Another client holds at least one variant: release the ones we did get.
            ungrab(keycode, modifiers);
            XSync(m_display, False);
            if (error == BadAccess)
                return make_error("HotKey already registered: " + describe_hotkey(hotkey));
            char text[256] = {};
            XGetErrorText(m_display, error, text, sizeof text);
            return make_error(text);
        }
        // held starts false so the first matching press fires.
        m_registrations.push_back({keycode, modifiers, std::move(handler), false});
        return tamberlyn::Status::success();
    }

private:
    struct Registration {
        KeyCode keycode;
        unsigned modifiers;
        std::function<void(HotkeyEvent)> handler;
        bool held;
    };

    // The grab must also match with Caps Lock and Num Lock on, or the hotkey dies with them.
    std::array<unsigned, 4> lock_variants() const
    {
        unsigned num_lock = num_lock_mask();
        // If Num Lock sits on Mod2, the four grabs use modifiers plus nothing, Lock, Mod2, and
        // Lock with Mod2. With no Num Lock modifier the mask is 0 and the last two repeat the
        // first two.
        return {0u, LockMask, num_lock, LockMask | num_lock};
    }

    unsigned num_lock_mask() const
    {
        unsigned mask = 0;
        KeyCode num_lock = XKeysymToKeycode(m_display, XK_Num_Lock);
        XModifierKeymap* map = XGetModifierMapping(m_display);
        if (!map)
            return 0;
        // Scans the eight modifier rows for the Num Lock keycode; the last row holding it sets the
        // mask. With no Num Lock keycode the loop does not run and 0 is returned.
        for (int modifier = 0; modifier < 8 && num_lock; ++modifier)
            for (int k = 0; k < map->max_keypermod; ++k)
                if (map->modifiermap[modifier * map->max_keypermod + k] == num_lock)
                    mask = 1u << modifier;
        XFreeModifiermap(map);
        return mask;
    }

    void ungrab(KeyCode keycode, unsigned modifiers)
    {
        gdk_x11_display_error_trap_push(m_gdk_display);
        for (unsigned extra : lock_variants())
            XUngrabKey(m_display, keycode, modifiers | extra, m_root);
        gdk_x11_display_error_trap_pop_ignored(m_gdk_display);
    }

    static GdkFilterReturn filter(GdkXEvent* native, GdkEvent*, gpointer data)
    {
        auto* self = static_cast<X11Hotkeys*>(data);
        auto* event = static_cast<XEvent*>(native);
        if (event->type != KeyPress && event->type != KeyRelease)
            return GDK_FILTER_CONTINUE;
        const XKeyEvent& key = event->xkey;
        for (Registration& registration : self->m_registrations) {
            // Releases match by keycode alone, since the modifiers may be let go first; only a
            // registration marked held takes the release.
            if (registration.keycode != key.keycode)
                continue;
            if (event->type == KeyPress) {
                if ((key.state & RELEVANT_MODIFIERS) != registration.modifiers)
                    continue;
                // Auto-repeat: one press per hold.
                if (registration.held)
                    return GDK_FILTER_REMOVE;
                registration.held = true;
                // The handler runs from a local copy, so it still works if the handler calls
                // unregister_all or register_hotkey and the vector element is destroyed or moved.
                auto handler = registration.handler;
                run_guarded([&] { handler(HotkeyEvent::Pressed); }, "hotkey handler");
                // Removing the event keeps GDK from passing the grabbed key on.
                return GDK_FILTER_REMOVE;
            }
            if (!registration.held)
                continue;
            registration.held = false;
            auto handler = registration.handler;
            run_guarded([&] { handler(HotkeyEvent::Released); }, "hotkey handler");
            return GDK_FILTER_REMOVE;
        }
        return GDK_FILTER_CONTINUE;
    }

    GdkDisplay* m_gdk_display = nullptr;
    Display* m_display = nullptr;
    Window m_root = 0;
    std::vector<Registration> m_registrations;
};

}

std::unique_ptr<HotkeyFacility> make_x11_hotkeys() { return std::make_unique<X11Hotkeys>(); }

}
