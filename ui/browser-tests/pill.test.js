import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { PANEL_VIEWPORT, PILL_VIEWPORT, calls, emit, screenshot, startSession, transitionsDone } from './harness.js';

let session;
before(async () => {
  session = await startSession();
});
after(async () => {
  await session?.close();
});

const openPill = async (core, { link = false } = {}) => {
  const page = await session.open({ viewport: PILL_VIEWPORT, core, link });
  await page.locator('.pill').waitFor();
  // The first-run check has run once its last call is answered.
  await page.waitForFunction(() => window.__fakeCore.calls.some((c) => c.cmd === 'get_models'));
  return page;
};

const style = (page, selector, ...props) =>
  page.locator(selector).evaluate((el, names) => {
    const computed = getComputedStyle(el);
    return Object.fromEntries(names.map((n) => [n, computed.getPropertyValue(n)]));
  }, props);

const litBars = (page) => page.locator('.pill-meter-bar.active').count();

describe('pill window', () => {
  it('idle: a 200 x 48 rounded bar on a transparent page', async () => {
    const page = await openPill();
    const box = await page.locator('.pill').boundingBox();
    assert.deepEqual(box, { x: 0, y: 0, width: 200, height: 48 });
    assert.deepEqual(await style(page, '.pill', 'background-color', 'border-radius', 'backdrop-filter'), {
      'background-color': 'rgba(20, 20, 22, 0.92)',
      'border-radius': '24px',
      'backdrop-filter': 'blur(24px)',
    });
    assert.equal(await style(page, 'body', 'background-color').then((s) => s['background-color']), 'rgba(0, 0, 0, 0)');
    assert.deepEqual(await style(page, '.pill-btn', 'background-color', 'width', 'height'), {
      'background-color': 'rgb(99, 102, 241)',
      width: '32px',
      height: '32px',
    });
    // Record button and dot sit at the right end, gear and meter at the left.
    const button = await page.locator('.pill-btn').boundingBox();
    const dot = await page.locator('.pill-status-dot').boundingBox();
    assert.equal(Math.round(dot.x + dot.width), 200 - 1 - 14);
    assert.equal(Math.round(button.x + button.width), Math.round(dot.x) - 10);
    assert.equal(await page.locator('.pill-btn').getAttribute('title'), 'Start recording');
    assert.deepEqual(page.errors, []);
    await screenshot(page, 'pill-idle.png');
    await page.close();
  });

  it('recording: red stop button, glow and the meter following the level', async () => {
    const page = await openPill();
    await emit(page, 'app-status', { state: 'recording', message: '' });
    await emit(page, 'audio-level', 0.65);
    assert.equal(await litBars(page), 3);
    assert.equal(await page.locator('.pill-btn').getAttribute('title'), 'Stop recording');
    const bars = await page
      .locator('.pill-meter-bar')
      .evaluateAll((els) => els.map((e) => Math.round(parseFloat(getComputedStyle(e).height) * 10) / 10));
    assert.deepEqual(bars, [9.6, 12, 14.4, 16.8, 19.2]);
    await transitionsDone(page);
    const button = await style(page, '.pill-btn', 'background-color', 'animation-name');
    assert.deepEqual(button, { 'background-color': 'rgb(239, 68, 68)', 'animation-name': 'recordPulse' });
    assert.match((await style(page, '.pill', 'box-shadow'))['box-shadow'], /inset/);
    await screenshot(page, 'pill-recording.png');
    await emit(page, 'audio-level', 1);
    assert.equal(await litBars(page), 5);
    await emit(page, 'audio-level', 0.19);
    assert.equal(await litBars(page), 0);
    await page.close();
  });

  it('transcribing: a disabled button with a turning arc and the wait cursor', async () => {
    const page = await openPill();
    await emit(page, 'app-status', { state: 'transcribing', message: '' });
    await emit(page, 'audio-level', 1);
    assert.equal(await litBars(page), 0);
    await transitionsDone(page);
    assert.equal(await page.locator('.pill-btn').isDisabled(), true);
    assert.deepEqual(await style(page, '.pill-btn', 'cursor', 'color'), { cursor: 'wait', color: 'rgb(99, 102, 241)' });
    assert.equal((await style(page, '.spinner', 'animation-name'))['animation-name'], 'spin');
    await page.locator('.pill-btn').click({ force: true });
    assert.deepEqual(await calls(page, 'start_recording'), []);
    await screenshot(page, 'pill-transcribing.png');
    await page.close();
  });

  it('error: the pill returns to idle and the message shows as a toast inside the window', async () => {
    const page = await openPill();
    await emit(page, 'app-status', { state: 'recording', message: '' });
    await emit(page, 'app-status', {
      state: 'error',
      message: "Model 'tiny.en' not found. Download it from Settings > Models.",
    });
    assert.equal(await page.locator('.pill').getAttribute('class'), 'pill pill--idle');
    const toast = await page.locator('.app-toast').boundingBox();
    assert.ok(toast.x >= 0 && toast.y >= 0 && toast.x + toast.width <= 200 && toast.y + toast.height <= 48);
    // The record button stays visible and reachable under the toast's side.
    const button = await page.locator('.pill-btn').boundingBox();
    const hit = await page.evaluate(
      ([x, y]) => document.elementFromPoint(x, y).closest('button')?.className,
      [button.x + button.width / 2, button.y + button.height / 2],
    );
    assert.equal(hit, 'pill-btn pill-btn--idle');
    // The toast takes the mouse, for its title, and moves the window like the bar under it.
    await page.mouse.move(60, 24);
    await page.mouse.down();
    await page.mouse.up();
    assert.equal((await calls(page, 'shell:window.startDragging')).length, 1);
    await screenshot(page, 'pill-toast.png');
    await page.locator('.pill-btn').click();
    assert.equal((await calls(page, 'start_recording')).length, 1);
    await page.locator('.app-toast').waitFor({ state: 'detached', timeout: 5000 });
    await page.close();
  });

  // The messages the core sends in everyday use, with the state each comes with.
  const USUAL_MESSAGES = [
    ['recording', 'Recording started.'],
    ['transcribing', 'Transcribing audio...'],
    ['idle', 'Recording was too short to transcribe.'],
    ['idle', 'No speech detected.'],
    ['idle', 'Transcription pasted.'],
    ['idle', 'Copied transcription to clipboard. Paste manually.'],
    ['error', 'No model loaded. Download a model first.'],
    ['error', 'Transcription is still in progress.'],
    ['error', "Model 'small.en' not found. Download it from Settings > Models."],
    ['idle', "Downloading model 'small.en'..."],
    ['idle', "Model 'small.en' downloaded."],
    ['error', 'Another model download is already in progress.'],
  ];

  // What the user sees of the toast: its smallest font size, whether a box
  // hides part of its content, the boxes of its lines of text, and whether the
  // record button is the element under the middle of its own circle.
  const toastView = (page) =>
    page.evaluate(() => {
      const toast = document.querySelector('.app-toast');
      const button = document.querySelector('.pill-btn').getBoundingClientRect();
      const box = (r) => ({ left: r.left, top: r.top, right: r.right, bottom: r.bottom });
      const elements = [toast, ...toast.querySelectorAll('*')];
      const lines = [];
      const texts = document.createTreeWalker(toast, NodeFilter.SHOW_TEXT);
      for (let node = texts.nextNode(); node; node = texts.nextNode()) {
        const range = document.createRange();
        range.selectNodeContents(node);
        lines.push(...[...range.getClientRects()].map(box));
      }
      const hit = document.elementFromPoint(button.left + button.width / 2, button.top + button.height / 2);
      return {
        text: toast.textContent,
        title: toast.title,
        fontSize: Math.min(...elements.map((el) => parseFloat(getComputedStyle(el).fontSize))),
        clipped: elements.some((el) => el.scrollWidth > el.clientWidth || el.scrollHeight > el.clientHeight),
        lineClamp: elements.map((el) => getComputedStyle(el).webkitLineClamp).find((v) => v !== 'none'),
        toast: box(toast.getBoundingClientRect()),
        lines,
        button: box(button),
        buttonHit: hit?.closest('button') === document.querySelector('.pill-btn'),
      };
    });

  const WINDOW = { left: 0, top: 0, right: 200, bottom: 48 };
  const inside = (inner, outer, slack = 0.5) =>
    inner.left >= outer.left - slack &&
    inner.top >= outer.top - slack &&
    inner.right <= outer.right + slack &&
    inner.bottom <= outer.bottom + slack;

  // What keeps a toast from being read, or the record button from being used,
  // beyond the shortening of its text: too small a font, a box outside the
  // window, the button covered or not hit.
  const besideButtonFaults = (view) =>
    [
      view.fontSize < 11 && `${view.fontSize} px text`,
      !inside(view.toast, WINDOW) && 'toast outside the window',
      view.toast.right > view.button.left && 'toast over the record button',
      !inside(view.button, WINDOW) && 'record button outside the window',
      !view.buttonHit && 'record button not hit',
    ].filter(Boolean);

  it('every usual status message reads in full beside a visible, clickable record button', async () => {
    const page = await openPill();
    const faults = [];
    // A desktop font without a narrow face gets tighter spacing instead.
    for (const narrowFace of [true, false]) {
      if (!narrowFace) await page.addStyleTag({ content: '.app-toast, .app-toast * { font-stretch: normal !important; }' });
      for (const [state, message] of USUAL_MESSAGES) {
        await emit(page, 'app-status', { state, message });
        const view = await toastView(page);
        const found = [
          ...besideButtonFaults(view),
          view.text !== message && `text ${view.text}`,
          view.title !== message && `title ${view.title}`,
          view.clipped && 'clipped',
          view.lines.some((line) => !inside(line, view.toast)) && 'a line outside the toast',
        ].filter(Boolean);
        if (found.length) faults.push(`${narrowFace ? '' : '(no narrow face) '}${message}: ${found.join(', ')}`);
      }
      await emit(page, 'app-status', { state: 'idle', message: USUAL_MESSAGES[8][1] });
      await screenshot(page, narrowFace ? 'pill-toast-longest.png' : 'pill-toast-longest-wide-font.png');
    }
    assert.deepEqual(faults, []);
    await page.locator('.pill-btn').click();
    assert.equal((await calls(page, 'start_recording')).length, 1);
    await page.close();
  });

  it('a rare long error keeps its start, ends in an ellipsis and is whole in the title', async () => {
    const page = await openPill();
    const message =
      "Failed to load model '/home/dana/.config/tamberlyn/models/ggml-small.en.bin': the file is not a Whisper model (bad magic)";
    await emit(page, 'app-status', { state: 'error', message });
    const view = await toastView(page);
    assert.equal(view.title, message);
    assert.deepEqual(besideButtonFaults(view), []);
    // The first lines show and the rest is cut, where the browser draws the ellipsis.
    const shown = view.lines.filter((line) => inside(line, view.toast));
    assert.ok(shown.length >= 2 && shown.length < view.lines.length, `${shown.length} of ${view.lines.length} lines`);
    assert.deepEqual(view.lines.slice(0, shown.length), shown);
    assert.equal(view.lineClamp, String(shown.length));
    await screenshot(page, 'pill-toast-long.png');
    await page.close();
  });

  it('while a message shows, a click where the gear sits opens the control window and moves nothing', async () => {
    const page = await openPill();
    const gear = await page.locator('.pill-gear').boundingBox();
    const [x, y] = [gear.x + gear.width / 2, gear.y + gear.height / 2];
    const faults = [];
    // Every status, with the message it comes with; the longest takes the toast's smallest style.
    for (const [state, message] of [USUAL_MESSAGES[0], USUAL_MESSAGES[1], USUAL_MESSAGES[8]]) {
      await emit(page, 'app-status', { state, message });
      await page.locator('.app-toast').waitFor();
      const opened = (await calls(page, 'open_control')).length;
      await page.mouse.click(x, y);
      const now = {
        opened: (await calls(page, 'open_control')).slice(opened).map((c) => c.args),
        drags: (await calls(page, 'shell:window.startDragging')).length,
        toast: await page.locator('.app-toast').count(),
      };
      const want = { opened: [{ tab: null }], drags: 0, toast: 1 };
      if (JSON.stringify(now) !== JSON.stringify(want)) faults.push(`${state} "${message}": ${JSON.stringify(now)}`);
    }
    assert.deepEqual(faults, []);
    // Beside the gear the toast still takes the pointer, for its title, and moves the window.
    const beside = await page.evaluate(() => document.elementFromPoint(90, 24).closest('.app-toast')?.title);
    assert.equal(beside, USUAL_MESSAGES[8][1]);
    await page.mouse.move(90, 24);
    await page.mouse.down();
    await page.mouse.up();
    assert.equal((await calls(page, 'shell:window.startDragging')).length, 1);
    await page.close();
  });

  it('drags from the bar, the meter and the dot, never from the buttons', async () => {
    const page = await openPill();
    const drags = async () => (await calls(page, 'shell:window.startDragging')).length;
    for (const selector of ['.pill-meter', '.pill-status-dot']) {
      await page.locator(selector).dispatchEvent('mousedown', { button: 0, detail: 1 });
    }
    await page.mouse.move(100, 24);
    await page.mouse.down();
    await page.mouse.up();
    assert.equal(await drags(), 3);
    await page.locator('.pill-gear').click();
    await page.locator('.pill-btn').click();
    assert.equal(await drags(), 3);
    assert.deepEqual(
      (await calls(page, 'open_control')).map((c) => c.args),
      [{ tab: null }],
    );
    assert.equal((await page.locator('.pill').evaluate((el) => getComputedStyle(el).getPropertyValue('app-region'))), 'drag');
    await page.close();
  });

  it('the notification switch saved in the control window governs the pill from its next message on', async () => {
    const pill = await openPill(undefined, { link: true });
    const panel = await session.open({ hash: '#settings', viewport: PANEL_VIEWPORT, link: true });
    const toggle = panel.getByLabel('Notifications');
    // The switch is drawn by its slider; the checkbox itself is hidden.
    const flip = () => panel.locator('.setting-row', { hasText: 'Notifications' }).locator('.toggle-slider').click();
    const toast = pill.locator('.app-toast');
    // Once the pill shows the state, it has handled the message, toast or not.
    const shown = (state) => pill.locator(`.pill--${state === 'error' ? 'idle' : state}`).waitFor();
    const status = async (state, message) => {
      await emit(pill, 'app-status', { state, message });
      await shown(state);
    };

    await status('recording', 'Recording started.');
    assert.equal(await toast.textContent(), 'Recording started.');

    // Off: the standing toast goes, and the save's own "Settings saved." (which
    // returns the pill to idle) shows nothing on the pill.
    await flip();
    await panel.getByText('Settings saved.').waitFor();
    assert.equal(await toggle.isChecked(), false);
    await shown('idle');
    assert.equal(await toast.count(), 0);
    // Each state differs from the one before, so each wait sees its message handled.
    for (const [state, message] of [
      ['transcribing', 'Transcribing audio...'],
      ['error', 'Download error: connection reset by peer'],
      ['recording', 'Recording started.'],
    ]) {
      await status(state, message);
      assert.equal(await toast.count(), 0, message);
    }

    // On again: the save's own status is the first message shown.
    await flip();
    await shown('idle');
    assert.equal(await toast.textContent(), 'Settings saved.');
    await status('recording', 'Recording started.');
    assert.equal(await toast.textContent(), 'Recording started.');
    assert.deepEqual([...pill.errors, ...panel.errors], []);
    await panel.close();
    await pill.close();
  });

  it('a fresh installation opens the control window on the models tab', async () => {
    const page = await openPill({ downloaded: [] });
    await page.waitForFunction(() => window.__fakeCore.calls.some((c) => c.cmd === 'open_control'));
    assert.deepEqual((await calls(page, 'open_control')).map((c) => c.args), [{ tab: 'models' }]);
    await page.close();
  });
});
