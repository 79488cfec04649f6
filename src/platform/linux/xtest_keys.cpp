#include "platform/linux/desktop_services.h"
#include "platform/linux/x11_errors.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
// Xlib's Status macro would replace the program's Status type below.
#undef Status

#include <algorithm>
#include <optional>
#include <vector>

namespace tamberlyn::linux_desktop {

namespace {

const char* key_name(SynthKey key) { return key == SynthKey::Control ? "Control" : "v"; }

// The group a key really uses when the keyboard is in `group`: keys with fewer groups than the
// layout wrap, clamp or redirect the group as their own settings say.
int effective_group(XkbDescPtr keyboard, int keycode, int group)
{
    const int groups = XkbKeyNumGroups(keyboard, keycode);
    if (group < groups)
        return group;
    const unsigned char info = XkbKeyGroupInfo(keyboard, keycode);
    switch (XkbOutOfRangeGroupAction(info)) {
    case XkbClampIntoRange: return groups - 1;
    case XkbRedirectIntoRange: {
        const int redirect = XkbOutOfRangeGroupNumber(info);
        return redirect < groups ? redirect : 0;
    }
    default: return group % groups;
    }
}

// The shift level a key's type gives while Control is held, since that is the state the target
// reads the key in.
int level_with_control(const XkbKeyTypeRec& type)
{
    const unsigned int relevant = ControlMask & type.mods.mask;
    if (relevant == 0)
        return 0;
    for (int i = 0; i < type.map_count; ++i) {
        if (type.map[i].active && type.map[i].mods.mask == relevant)
            return type.map[i].level;
    }
    return 0;
}

// The key that types "v" in the keyboard's current layout and group, with no modifier besides
// Control; none when the layout (a Cyrillic group, say) has no such key.
std::optional<KeyCode> find_v_key(Display* display)
{
    int opcode = 0, event = 0, error = 0, major = XkbMajorVersion, minor = XkbMinorVersion;
    if (!XkbQueryExtension(display, &opcode, &event, &error, &major, &minor)) {
        const KeyCode code = XKeysymToKeycode(display, XK_v);
        return code ? std::optional<KeyCode>(code) : std::nullopt;
    }
    XkbStateRec state{};
    const int group = XkbGetState(display, XkbUseCoreKbd, &state) == Success ? state.group : 0;
    XkbDescPtr keyboard = XkbGetMap(display, XkbKeyTypesMask | XkbKeySymsMask, XkbUseCoreKbd);
    if (!keyboard)
        return std::nullopt;
    std::optional<KeyCode> found;
    for (int code = keyboard->min_key_code; code <= keyboard->max_key_code && !found; ++code) {
        if (XkbKeyNumGroups(keyboard, code) == 0)
            continue;
        const int key_group = effective_group(keyboard, code, group);
        const XkbKeyTypePtr type = XkbKeyKeyType(keyboard, code, key_group);
        const int level = level_with_control(*type);
        if (level < type->num_levels && XkbKeySymEntry(keyboard, code, level, key_group) == XK_v)
            found = static_cast<KeyCode>(code);
    }
    XkbFreeKeyboard(keyboard, 0, True);
    return found;
}

// A key code that no layout uses (no symbols at all), highest first, to lend to "v" for one
// keystroke the way xdotool does.
std::optional<KeyCode> find_spare_key(Display* display)
{
    int low = 0, high = 0, per_code = 0;
    XDisplayKeycodes(display, &low, &high);
    KeySym* symbols = XGetKeyboardMapping(display, static_cast<KeyCode>(low), high - low + 1, &per_code);
    if (!symbols)
        return std::nullopt;
    std::optional<KeyCode> spare;
    for (int code = high; code >= low && !spare; --code) {
        const KeySym* row = symbols + static_cast<std::ptrdiff_t>(code - low) * per_code;
        if (std::all_of(row, row + per_code, [](KeySym symbol) { return symbol == NoSymbol; }))
            spare = static_cast<KeyCode>(code);
    }
    XFree(symbols);
    return spare;
}

// One Ctrl+V on its own display connection. Every key it holds down, and a key code it lent to
// "v", is given back when it ends, whatever failed in between.
class XTestKeySession final : public KeySession {
public:
    explicit XTestKeySession(std::unique_ptr<X11Connection> connection)
        : m_x(std::move(connection))
    {
    }

    ~XTestKeySession() override
    {
        Display* display = m_x->display();
        for (auto it = m_held.rbegin(); it != m_held.rend(); ++it)
            XTestFakeKeyEvent(display, *it, False, CurrentTime);
        if (m_lent) {
            KeySym none = NoSymbol;
            XChangeKeyboardMapping(display, *m_lent, 1, &none, 1);
        }
        XSync(display, False);
    }

    Status press(SynthKey key) override
    {
        auto code = key_code(key);
        if (!code)
            return make_error(code.error());
        return send(key, code.value(), true);
    }

    Status click(SynthKey key) override
    {
        auto code = key_code(key);
        if (!code)
            return make_error(code.error());
        if (Status down = send(key, code.value(), true); !down)
            return down;
        return send(key, code.value(), false);
    }

    Status release(SynthKey key) override
    {
        auto code = key_code(key);
        if (!code)
            return make_error(code.error());
        return send(key, code.value(), false);
    }

private:
    Result<KeyCode> key_code(SynthKey key)
    {
        auto& cached = key == SynthKey::Control ? m_control : m_v;
        if (!cached) {
            auto resolved = key == SynthKey::Control ? control_key() : v_key();
            if (!resolved)
                return resolved;
            cached = resolved.value();
        }
        return *cached;
    }

    Result<KeyCode> control_key()
    {
        const KeyCode code = XKeysymToKeycode(m_x->display(), XK_Control_L);
        if (code == 0)
            return make_error("the keyboard layout has no Control key");
        return code;
    }

    // Looked up when first needed, so a layout or group switched since the session began counts.
    Result<KeyCode> v_key()
    {
        Display* display = m_x->display();
        if (auto code = find_v_key(display))
            return *code;
        auto spare = find_spare_key(display);
        if (!spare)
            return make_error("the keyboard layout has no key for \"v\" and no spare key code to assign it to");
        KeySym symbols[] = {XK_v, XK_V};
        m_x->clear_errors();
        XChangeKeyboardMapping(display, *spare, 2, symbols, 1);
        m_lent = *spare;
        if (auto error = m_x->sync())
            return make_error("cannot assign \"v\" to a spare key code: " + m_x->describe(*error));
        return *spare;
    }

    Status send(SynthKey key, KeyCode code, bool down)
    {
        Display* display = m_x->display();
        m_x->clear_errors();
        // Counted as held before the press goes out: releasing a key that never went down is
        // harmless, a key left down is not.
        if (down && std::find(m_held.begin(), m_held.end(), code) == m_held.end())
            m_held.push_back(code);
        const bool sent = XTestFakeKeyEvent(display, code, down ? True : False, CurrentTime);
        const auto error = m_x->sync();
        if (!sent || error) {
            return make_error(std::string("the X server did not accept the synthetic ") + (down ? "press" : "release")
                              + " of " + key_name(key) + (error ? ": " + m_x->describe(*error) : std::string()));
        }
        if (!down)
            m_held.erase(std::remove(m_held.begin(), m_held.end(), code), m_held.end());
        return Status::success();
    }

    std::unique_ptr<X11Connection> m_x;
    std::vector<KeyCode> m_held;
    std::optional<KeyCode> m_control;
    std::optional<KeyCode> m_v;
    std::optional<KeyCode> m_lent;
};

class XTestKeySynthesizer final : public KeySynthesizer {
public:
    Result<std::unique_ptr<KeySession>> create_session() override
    {
        auto connection = X11Connection::open();
        if (!connection)
            return make_error(connection.error());
        int event = 0, error = 0, major = 0, minor = 0;
        if (!XTestQueryExtension(connection.value()->display(), &event, &error, &major, &minor))
            return make_error("the X server has no XTEST extension, which synthetic key presses need");
        return std::unique_ptr<KeySession>(std::make_unique<XTestKeySession>(std::move(connection).value()));
    }
};

}

std::unique_ptr<KeySynthesizer> make_xtest_key_synthesizer() { return std::make_unique<XTestKeySynthesizer>(); }

}
