"""The control window's page as WebKitGTK paints it, under a light and a dark GTK theme.

Chromium (the UI's browser tests) draws form controls with the page's colours; WebKitGTK, the
engine the program ships, paints a control with its own theme unless the page opts out, and the
page's text colour then lands on the theme's background. So every tab is rendered here in
WebKitGTK and the text of every control is measured against the background painted behind it.
"""
import os
import time

import pytest

from conftest import ROOT
from webkit_page import DIST, DRIVER, PageServer, WebKitSession, list_text_contrast, minibrowser, text_contrast
from xdesktop import XDesktop

ARTIFACTS = ROOT / "test-artifacts" / "webkit"

pytestmark = [
    pytest.mark.skipif(not (DIST / "index.html").exists(), reason="the web UI is not built (ui/dist)"),
    pytest.mark.skipif(not (os.path.exists(DRIVER) and minibrowser()),
                       reason="WebKitWebDriver and MiniBrowser are not installed (webkit2gtk-driver)"),
]

THEMES = ["Adwaita", "Adwaita:dark"]

NOW = time.time()
CORE = {
    # tiny.en downloaded ("Ready"), the rest not ("Download"); a history to list with its buttons.
    "downloaded": ["tiny.en"],
    "history": [
        {"text": "Send the quarterly numbers to Dana before Friday.", "timestamp": NOW - 86400,
         "transcribeDuration": 0.8, "recordingDuration": 4.2, "wordCount": 9},
        {"text": "Remind me to water the plants.", "timestamp": NOW - 60,
         "transcribeDuration": 0.4, "recordingDuration": 2.5, "wordCount": 6},
    ],
}

# What each tab shows once its data has arrived, and the controls a user reads there.
TABS = {
    "general": (".settings-list .setting-row", 7),
    "models": (".models-list .model-item", 7),
    "history": (".history-list .history-item", 2),
    "about": (".about-tab .about-license", 3),
}

# Every control of the panel that holds text: drop-downs, buttons, text fields, each with a name
# for the report. A disabled button (a downloaded model's "Ready") is exempt, as contrast rules
# exempt inactive controls. The argument says whether controls that show only under the pointer
# (a history entry's copy button) count.
CONTROLS = """
const controls = [];
for (const el of document.querySelectorAll('select, button, input:not([type=checkbox]), textarea')) {
  const box = el.getBoundingClientRect();
  if (el.disabled || box.width === 0 || (!arguments[0] && getComputedStyle(el).opacity === '0')) continue;
  const name = el.getAttribute('aria-label') || el.title || el.textContent.trim();
  const kind = [el.tagName.toLowerCase(), ...el.classList].join('.');
  controls.push({ name: `${controls.length} ${kind} "${name}"`, el, box });
}
"""
CONTROLS_SCRIPT = CONTROLS + """
return { boxes: controls.map(({ name, box }) => ({ name, x: box.x, y: box.y, width: box.width, height: box.height })),
         width: innerWidth };
"""
CONTROL_ELEMENTS_SCRIPT = CONTROLS + "return controls.map(({ name, el }) => [name, el]);"

STILL = "*, *::before, *::after { transition: none !important; animation: none !important; }"
NO_TEXT = ("* { color: transparent !important; -webkit-text-fill-color: transparent !important;"
           " text-shadow: none !important; }")

STYLE_SCRIPT = """
let node = document.getElementById('test-style-' + arguments[0]);
if (!node) {
  node = document.head.appendChild(document.createElement('style'));
  node.id = 'test-style-' + arguments[0];
}
node.textContent = arguments[1];
// Two frames: the style is applied and painted before the next picture.
return new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(() => done(true))));
"""


@pytest.fixture(scope="module", params=THEMES)
def webkit(request):
    with XDesktop() as desk:
        env = dict(desk.env, GTK_THEME=request.param)
        # WebDriver takes its pictures from the compositor: keep it on.
        env.pop("WEBKIT_DISABLE_COMPOSITING_MODE", None)
        with PageServer(CORE) as server, WebKitSession(env, 480, 760) as session:
            session.theme = request.param
            session.page = server.base
            yield session


def open_tab(session, tab):
    # A query that differs per tab makes each one a fresh page load: the panel reads its tab once.
    session.open(f"{session.page}?{tab}#settings?tab={tab}")
    selector, count = TABS[tab]
    session.wait_for(f"return document.querySelectorAll({selector!r}).length === {count}",
                     message=f"the {tab} tab did not render its {count} items")
    session.run(STYLE_SCRIPT, "still", STILL)


@pytest.mark.parametrize("tab", TABS)
def test_every_control_text_stands_out_from_what_the_engine_paints_behind_it(webkit, tab):
    open_tab(webkit, tab)
    if tab == "history":
        # The copy buttons show only under the pointer.
        webkit.hover(".history-item")
    found = webkit.run(CONTROLS_SCRIPT, False)
    shown = webkit.screenshot()
    webkit.run(STYLE_SCRIPT, "no-text", NO_TEXT)
    bare = webkit.screenshot()
    webkit.run(STYLE_SCRIPT, "no-text", "")

    name = f"{tab}-{webkit.theme.replace(':', '-')}"
    shown.write_png(str(ARTIFACTS / f"{name}.png"))
    scale = shown.width / found["width"]
    assert found["boxes"], f"no controls found on the {tab} tab"
    measured = {}
    for box in found["boxes"]:
        rect = [v * scale for v in (box["x"], box["y"], box["width"], box["height"])]
        measured[box["name"]] = text_contrast(shown.crop(*rect), bare.crop(*rect))
    low = {control: round(ratio, 2) for control, (ratio, _) in measured.items() if ratio < 4.5}
    assert not low, f"{webkit.theme}, {tab} tab: control text below 4.5:1 ({ARTIFACTS / name}.png): {low}"


def element_text_contrast(session, element):
    """Contrast of the element's text against what is painted behind it, as it shows now."""
    shown = session.element_screenshot(element)
    session.run(STYLE_SCRIPT, "no-text", NO_TEXT)
    bare = session.element_screenshot(element)
    session.run(STYLE_SCRIPT, "no-text", "")
    return text_contrast(shown, bare)[0]


def rest_pointer(session):
    # On the title's text: no control under it and no tooltip left standing for the next test.
    session.hover(".settings-titlebar span")


@pytest.mark.parametrize("tab", TABS)
def test_every_control_text_stands_out_under_the_pointer(webkit, tab):
    open_tab(webkit, tab)
    low = {}
    try:
        for name, element in webkit.run(CONTROL_ELEMENTS_SCRIPT, True):
            webkit.hover(element)
            ratio = element_text_contrast(webkit, element)
            if ratio < 4.5:
                low[name] = round(ratio, 2)
    finally:
        rest_pointer(webkit)
    assert not low, f"{webkit.theme}, {tab} tab: control text below 4.5:1 under the pointer: {low}"


# Controls whose text changes with a click: the tab, what is clicked, and what it turns into.
CLICKED = {
    "hotkey recorder": ("general", '[title="Record custom hotkey"]', ".hotkey-recorder"),
    "clear button waiting for its confirmation": ("history", ".history-clear-btn", ".history-clear-btn.confirming"),
    "copy button marked copied": ("history", ".history-copy-btn", ".history-copy-btn.copied"),
}


@pytest.mark.parametrize("state", CLICKED)
def test_control_text_stands_out_in_the_state_a_click_gives_it(webkit, state):
    tab, clicked, result = CLICKED[state]
    open_tab(webkit, tab)
    try:
        # The copied mark lasts a second and a half: try again when it left before both pictures.
        for _ in range(3):
            webkit.click(clicked)
            webkit.wait_for(f"return !!document.querySelector({result!r})", message=f"no {result} after the click")
            ratio = element_text_contrast(webkit, webkit.element(result))
            if webkit.run(f"return !!document.querySelector({result!r})"):
                break
            webkit.wait_for(f"return !document.querySelector({result!r})")
        else:
            pytest.fail(f"the {state} never stayed for two pictures")
    finally:
        rest_pointer(webkit)
    assert ratio >= 4.5, f"{webkit.theme}: the {state}'s text reads at {ratio:.2f}:1"


def test_the_pill_gear_opens_the_control_window_while_a_message_covers_it(webkit):
    # The pill's drag regions are the page's own (the program moves the window when the page asks
    # on a press), so what counts is which element this engine finds under the pointer.
    webkit.open(f"{webkit.page}?pill")
    webkit.wait_for("return window.__fakeCore.calls.some((c) => c.cmd === 'get_models')")
    x, y = webkit.run("""
        window.__fakeCore.emit('app-status', { state: 'recording', message: 'Recording started.' });
        const gear = document.querySelector('.pill-gear').getBoundingClientRect();
        return [gear.x + gear.width / 2, gear.y + gear.height / 2];""")
    webkit.click_at(x, y)
    seen = webkit.run("""
        const calls = (cmd) => window.__fakeCore.calls.filter((c) => c.cmd === cmd).map((c) => c.args);
        return { toast: document.querySelector('.app-toast')?.textContent ?? null,
                 opened: calls('open_control'), drags: calls('shell:window.startDragging').length };""")
    assert seen == {"toast": "Recording started.", "opened": [{"tab": None}], "drags": 0}


@pytest.mark.parametrize("select", ["Model", "Hotkey", "Language", "Output"])
def test_the_list_that_opens_from_each_drop_down_is_readable(webkit, select):
    # WebKitGTK shows a drop-down's list as a toolkit menu painted by the desktop theme.
    open_tab(webkit, "general")
    picture = webkit.open_list(f'select[aria-label="{select}"]')
    picture.write_png(str(ARTIFACTS / f"list-{select}-{webkit.theme.replace(':', '-')}.png"))
    ratio, pixels = list_text_contrast(picture)
    assert pixels > 100, f"{webkit.theme}: the {select} list shows no entries"
    assert ratio >= 4.5, f"{webkit.theme}: the {select} list's entries read at {ratio:.2f}:1"
