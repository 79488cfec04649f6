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

# Every control of the panel that holds text: drop-downs, buttons, text fields. A disabled
# button (a downloaded model's "Ready") is exempt, as contrast rules exempt inactive controls.
CONTROLS_SCRIPT = """
const boxes = [];
for (const el of document.querySelectorAll('select, button, input:not([type=checkbox]), textarea')) {
  const box = el.getBoundingClientRect();
  if (el.disabled || box.width === 0 || getComputedStyle(el).opacity === '0') continue;
  const name = el.getAttribute('aria-label') || el.title || el.textContent.trim();
  const kind = [el.tagName.toLowerCase(), ...el.classList].join('.');
  boxes.push({ name: `${boxes.length} ${kind} "${name}"`, x: box.x, y: box.y, width: box.width, height: box.height });
}
return { boxes, width: innerWidth };
"""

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
    found = webkit.run(CONTROLS_SCRIPT)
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


@pytest.mark.parametrize("select", ["Model", "Hotkey", "Language", "Output"])
def test_the_list_that_opens_from_each_drop_down_is_readable(webkit, select):
    # WebKitGTK shows a drop-down's list as a toolkit menu painted by the desktop theme.
    open_tab(webkit, "general")
    picture = webkit.open_list(f'select[aria-label="{select}"]')
    picture.write_png(str(ARTIFACTS / f"list-{select}-{webkit.theme.replace(':', '-')}.png"))
    ratio, pixels = list_text_contrast(picture)
    assert pixels > 100, f"{webkit.theme}: the {select} list shows no entries"
    assert ratio >= 4.5, f"{webkit.theme}: the {select} list's entries read at {ratio:.2f}:1"
