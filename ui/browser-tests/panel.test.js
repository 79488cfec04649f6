import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { PANEL_VIEWPORT, calls, emit, screenshot, startSession, transitionsDone } from './harness.js';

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

const openPanel = async (hash, core) => {
  const page = await session.open({ hash, viewport: PANEL_VIEWPORT, core });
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
