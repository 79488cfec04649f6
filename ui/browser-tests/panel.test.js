import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { PANEL_VIEWPORT, calls, emit, emitToAll, screenshot, startSession, transitionsDone } from './harness.js';

let session;
before(async () => {
  session = await startSession();
});
after(async () => {
  await session?.close();
});

const now = Date.now() / 1000;
const HISTORY = [
  { text: 'Send the quarterly numbers to Dana before Friday.', timestamp: now - 86400 * 3, transcribeDuration: 0.8, recordingDuration: 4.2, wordCount: 9 },
  { text: 'Remind me to water the plants.', timestamp: now - 3600, transcribeDuration: 0.4, recordingDuration: 2.5, wordCount: 6 },
  {
    text: 'The meeting moved to Thursday at three, in the large room on the second floor; bring the printed agenda and the budget draft so that we can go through the open points one by one before the client joins the call at half past.',
    timestamp: now - 60,
    transcribeDuration: 1.9,
    recordingDuration: 14.8,
    wordCount: 47,
  },
];

const openPanel = async (hash, core, { link = false } = {}) => {
  const page = await session.open({ hash, viewport: PANEL_VIEWPORT, core, link });
  await page.locator('.settings-tabs').waitFor();
  return page;
};

const alert = (page) => page.locator('.settings-alert').textContent();
const activeTab = (page) => page.locator('.settings-tab.active').textContent();

describe('control window', () => {
  it('general tab fills the 480 x 640 window with its rows', async () => {
    const page = await openPanel('#settings', { autostart: true });
    assert.equal(await activeTab(page), 'General');
    assert.deepEqual(await page.locator('.settings-panel').boundingBox(), { x: 0, y: 0, width: 480, height: 640 });
    const labels = await page.locator('.setting-row > span').allTextContents();
    assert.deepEqual(labels, ['Model', 'Hotkey', 'Language', 'Output', 'Restore clipboard', 'Notifications', 'Launch at startup']);
    const footer = await page.locator('.settings-footer').boundingBox();
    assert.equal(Math.round(footer.y + footer.height), 640);
    assert.equal(
      await page.locator('.settings-hint').textContent(),
      'Transcription stays in your clipboard as a backup after pasting.',
    );
    assert.deepEqual(page.errors, []);
    await screenshot(page, 'tab-general.png');

    // The title bar drags the window, its close button closes it.
    await page.locator('.settings-titlebar').click({ position: { x: 40, y: 19 } });
    assert.equal((await calls(page, 'shell:window.startDragging')).length, 1);
    await page.locator('.settings-close').click();
    assert.equal((await calls(page, 'shell:window.startDragging')).length, 1);
    assert.equal((await calls(page, 'shell:window.close')).length, 1);
    await page.close();
  });

  it('the hotkey recorder saves a pressed combination; Escape and clicking elsewhere cancel', async () => {
    const page = await openPanel('#settings');
    const recorder = page.locator('.hotkey-recorder');
    await page.getByTitle('Record custom hotkey').click();
    assert.equal(await recorder.textContent(), 'Press keys...');
    assert.equal(await recorder.evaluate((el) => el === document.activeElement), true);
    await screenshot(page, 'tab-general-recording-hotkey.png');
    await page.keyboard.press('Escape');
    await recorder.waitFor({ state: 'detached' });

    await page.getByTitle('Record custom hotkey').click();
    await page.locator('.settings-titlebar span').click();
    await recorder.waitFor({ state: 'detached' });
    assert.deepEqual(await calls(page, 'set_settings'), []);

    await page.getByTitle('Record custom hotkey').click();
    await page.keyboard.down('Control');
    assert.equal(await recorder.count(), 1);
    await page.keyboard.press('Shift+K');
    await page.keyboard.up('Control');
    await recorder.waitFor({ state: 'detached' });
    await page.getByText('Settings saved.').waitFor();
    const saved = await calls(page, 'set_settings');
    assert.equal(saved.at(-1).args.settings.hotkey, 'CommandOrControl+Shift+K');
    assert.equal(
      await page.getByLabel('Hotkey').evaluate((el) => el.selectedOptions[0].textContent),
      'Ctrl + Shift + K',
    );

    await page.getByTitle('Record custom hotkey').click();
    await page.keyboard.press('Control+Enter');
    await page.getByText('Invalid hotkey: CommandOrControl+Return').waitFor();
    assert.equal(await page.getByLabel('Hotkey').inputValue(), '_custom');
    await page.close();
  });

  it('models tab downloads one model with a growing bar, then shows it ready', async () => {
    const page = await openPanel('#settings?tab=models', { downloaded: [], hold: ['download_model'] });
    assert.equal(await activeTab(page), 'Models');
    assert.equal(await alert(page), 'No model installed. Download a model below to start using Tamberlyn.');
    assert.deepEqual(await page.locator('.model-name').allTextContents(), [
      'tiny.en',
      'base.en',
      'small.en',
      'tiny',
      'base',
      'small',
      'medium',
    ]);
    await screenshot(page, 'tab-models.png');

    const row = page.locator('.model-item', { hasText: 'small.en' });
    await row.getByRole('button', { name: 'Download small.en', exact: true }).click();
    const fill = row.locator('.progress-fill');
    await fill.waitFor({ state: 'attached' });
    const width = () => fill.evaluate((el) => el.style.width);
    for (const progress of [12, 57]) {
      await emit(page, 'model-download-progress', { model: 'small.en', progress });
      assert.equal(await width(), `${progress}%`);
    }
    assert.equal(await page.locator('.model-btn:not([disabled])').count(), 0);
    await transitionsDone(page);
    assert.equal(Math.round((await fill.boundingBox()).width), Math.round(80 * 0.57));
    await screenshot(page, 'tab-models-downloading.png');

    await page.evaluate(() => window.__fakeCore.release('download_model'));
    await page.getByText("Model 'small.en' downloaded.").waitFor();
    assert.equal(await row.getByRole('button').textContent(), 'Ready');
    assert.equal(await row.getByRole('button').isDisabled(), true);
    assert.equal(await page.locator('.model-btn:not([disabled])').count(), 6);
    assert.deepEqual((await calls(page, 'download_model')).map((c) => c.args), [{ modelName: 'small.en' }]);
    await page.close();
  });

  // Lets the page take in what it was sent and draw it, for checks that something did not change.
  const settled = (page) =>
    page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 50))));
  const enabledDownloads = (page) => page.locator('.model-btn:not([disabled])').allTextContents();

  it('a window opened during a download shows it running, and its end brings the model to both tabs', async () => {
    // The download was started by a control window that has since been closed.
    const page = await openPanel('#settings?tab=models', { downloaded: ['tiny.en'] });
    const row = page.locator('.model-item', { hasText: 'small.en' });
    const fill = row.locator('.progress-fill');
    const progress = (value) => emit(page, 'model-download-progress', { model: 'small.en', progress: value });
    for (const value of [12, 57]) {
      await progress(value);
      assert.equal(await fill.evaluate((el) => el.style.width), `${value}%`);
      assert.deepEqual(await enabledDownloads(page), []);
    }
    // The last chunk brings 100 before the file has its final name: the row keeps its full bar.
    const listed = await page.evaluate(() => window.__fakeCore.callsOf('get_models').length);
    await progress(100);
    await page.waitForFunction((before) => window.__fakeCore.callsOf('get_models').length > before, listed);
    await settled(page);
    assert.equal(await fill.evaluate((el) => el.style.width), '100%');
    assert.deepEqual(await enabledDownloads(page), []);
    // Renamed: 100 once more, then the status; the row turns ready and the others free up.
    await page.evaluate(() => window.__fakeCore.state.downloaded.add('small.en'));
    await progress(100);
    await row.getByRole('button', { name: 'Ready' }).waitFor();
    assert.equal(await row.locator('.progress-bar').count(), 0);
    assert.equal((await enabledDownloads(page)).length, 5);
    await emit(page, 'app-status', { state: 'idle', message: "Model 'small.en' downloaded." });

    // The General tab knows of it too: choosing it saves.
    await page.getByRole('button', { name: 'General', exact: true }).click();
    await page.getByLabel('Model').selectOption('small.en');
    await page.getByText('Settings saved.').waitFor();
    assert.equal(await page.getByLabel('Model').inputValue(), 'small.en');
    assert.deepEqual(page.errors, []);
    await page.close();
  });

  it('a download the window did not start loses its bar when it fails, not on other errors', async () => {
    const page = await openPanel('#settings?tab=models', { downloaded: ['tiny.en'] });
    const bar = page.locator('.model-item', { hasText: 'base.en' }).locator('.progress-bar');
    await emit(page, 'model-download-progress', { model: 'base.en', progress: 40 });
    await bar.waitFor();
    await emit(page, 'app-status', { state: 'error', message: 'Transcription is still in progress.' });
    await settled(page);
    assert.equal(await bar.getAttribute('aria-valuenow'), '40');
    await emit(page, 'app-status', { state: 'error', message: 'Download error: connection reset by peer' });
    await bar.waitFor({ state: 'detached' });
    assert.deepEqual(await enabledDownloads(page), Array(6).fill('Download'));
    await page.close();
  });

  it('two control windows: the one that did not start the download follows it to the end', async () => {
    const core = { downloaded: ['tiny.en'], hold: ['download_model'] };
    const starter = await openPanel('#settings?tab=models', core, { link: true });
    const watcher = await openPanel('#settings?tab=models', core, { link: true });
    await starter.getByRole('button', { name: 'Download base.en', exact: true }).click();
    await emitToAll([starter, watcher], 'model-download-progress', { model: 'base.en', progress: 30 });
    for (const page of [starter, watcher]) {
      const fill = page.locator('.model-item', { hasText: 'base.en' }).locator('.progress-fill');
      assert.equal(await fill.evaluate((el) => el.style.width), '30%');
      assert.deepEqual(await enabledDownloads(page), []);
    }
    await starter.evaluate(() => window.__fakeCore.release('download_model'));
    await starter.getByText("Model 'base.en' downloaded.").waitFor();
    for (const page of [starter, watcher]) {
      await page.locator('.model-item', { hasText: 'base.en' }).getByRole('button', { name: 'Ready' }).waitFor();
      assert.equal((await enabledDownloads(page)).length, 5);
    }
    await starter.close();
    await watcher.close();
  });

  it('history tab: totals, newest first, copy with its mark, clear with confirmation', async () => {
    const page = await openPanel('#settings?tab=history', { history: HISTORY });
    assert.equal(await activeTab(page), 'History');
    await page.locator('.history-item').first().waitFor();
    assert.deepEqual(await page.locator('.history-stat-label').allTextContents(), ['words', 'speaking', 'avg WPM', 'entries']);
    assert.deepEqual(await page.locator('.history-stat-value').allTextContents(), ['62', '22s', '173', '3']);
    const texts = await page.locator('.history-item-text').allTextContents();
    assert.equal(texts[0], HISTORY[2].text);
    // The long entry is cut at three lines.
    const clamp = await page.locator('.history-item-text').first().evaluate((el) => [el.scrollHeight > el.clientHeight, el.clientHeight]);
    assert.deepEqual(clamp, [true, Math.round(13 * 1.4 * 3)]);

    const top = page.locator('.history-item').first();
    const copy = top.locator('.history-copy-btn');
    assert.equal(await copy.evaluate((el) => getComputedStyle(el).opacity), '0');
    await top.hover();
    await transitionsDone(page);
    assert.equal(await copy.evaluate((el) => getComputedStyle(el).opacity), '1');
    await copy.click();
    await page.getByText('Copied').waitFor();
    assert.deepEqual((await calls(page, 'copy_history_text')).map((c) => c.args), [{ text: HISTORY[2].text }]);
    await page.mouse.move(5, 600);
    await screenshot(page, 'tab-history.png');
    await page.getByText('Copied').waitFor({ state: 'detached', timeout: 5000 });

    const clear = page.locator('.history-clear-btn');
    await clear.click();
    assert.equal(await clear.textContent(), 'Confirm Clear?');
    await page.locator('.settings-content').click({ position: { x: 5, y: 5 } });
    assert.equal(await clear.textContent(), 'Clear History');
    await clear.click();
    await clear.click();
    await page.getByText('History cleared.').waitFor();
    assert.equal(
      await page.locator('.history-empty').textContent(),
      'No transcriptions yet. Start dictating to build your history.',
    );
    assert.equal((await calls(page, 'clear_history')).length, 1);
    await page.close();
  });

  it('about tab credits the model, the engine and the library underneath', async () => {
    const page = await openPanel('#settings?x=1&tab=about');
    assert.equal(await activeTab(page), 'About');
    assert.deepEqual(await page.locator('.about-license-name').allTextContents(), ['OpenAI Whisper', 'whisper.cpp', 'ggml']);
    assert.equal(await page.locator('.about-section-title').evaluate((el) => getComputedStyle(el).textTransform), 'uppercase');
    // Each card carries a one-line credit; a longer one would wrap in the 480 px window.
    const creditLines = await page
      .locator('.about-license-text')
      .evaluateAll((els) => els.map((el) => Math.round(el.clientHeight / parseFloat(getComputedStyle(el).lineHeight))));
    assert.deepEqual(creditLines, [1, 1, 1]);
    await screenshot(page, 'tab-about.png');
    await page.close();
  });

  it('switching tabs keeps the alerts, and the Close button closes the window', async () => {
    const page = await openPanel('#settings', { downloaded: ['tiny.en'] });
    await page.getByLabel('Model').selectOption('medium');
    assert.equal(await activeTab(page), 'Models');
    assert.equal(await alert(page), "Model 'medium' is not downloaded yet.");
    await page.getByRole('button', { name: 'General', exact: true }).click();
    assert.equal(await alert(page), "Model 'medium' is not downloaded yet.");
    assert.equal(await page.getByLabel('Model').inputValue(), 'tiny.en');
    await page.locator('.settings-footer').getByRole('button', { name: 'Close' }).click();
    assert.equal((await calls(page, 'shell:window.close')).length, 1);
    await page.close();
  });
});
