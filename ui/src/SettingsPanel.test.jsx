import { describe, expect, it, vi } from 'vitest';
import { act, fireEvent, render, screen } from '@testing-library/react';
import { installFakeCore } from '../test-support/fake-core.js';
import SettingsPanel from './SettingsPanel.jsx';
import { COPIED_MS } from './tabs/HistoryTab.jsx';

const settle = () => act(async () => {});

async function renderPanel(options = {}, props = {}) {
  window.location.hash = options.hash ?? '#settings';
  const core = installFakeCore(window, options);
  const view = render(<SettingsPanel {...props} />);
  await settle();
  await settle();
  return { core, ...view };
}

const alertText = () => document.querySelector('.settings-alert')?.textContent ?? null;
const activeTab = () => document.querySelector('.settings-tab.active')?.textContent;
const select = (label) => screen.getByLabelText(label);

const entry = (text, timestamp, wordCount = 2) => ({
  text,
  timestamp,
  transcribeDuration: 0.5,
  recordingDuration: 4,
  wordCount,
});

describe('loading', () => {
  it('shows only the failure when settings, models or capabilities cannot be loaded', async () => {
    for (const cmd of ['get_settings', 'get_models', 'get_capabilities']) {
      const { unmount } = await renderPanel({ fail: { [cmd]: `${cmd} broke` } });
      expect(document.querySelector('.settings-panel').textContent).toBe(`Failed to load settings: ${cmd} broke`);
      expect(document.querySelector('.settings-tabs')).toBeNull();
      unmount();
    }
  });

  it('loads without start at login and permissions when those fail', async () => {
    const { core } = await renderPanel({ fail: { get_autostart: 'no', get_permissions: 'no' }, autostart: true });
    expect(screen.getByLabelText('Launch at startup').checked).toBe(false);
    expect(activeTab()).toBe('General');
    const loadCalls = core.calls.filter((c) => !c.cmd.startsWith('shell:')).map((c) => c.cmd);
    expect(loadCalls.sort()).toEqual(
      ['get_autostart', 'get_capabilities', 'get_models', 'get_permissions', 'get_settings'].sort(),
    );
  });

  it('says "Loading..." until the replies are in', async () => {
    const core = installFakeCore(window, { hold: ['get_capabilities'] });
    window.location.hash = '#settings';
    render(<SettingsPanel />);
    await settle();
    expect(document.querySelector('.settings-panel').textContent).toBe('Loading...');
    core.release('get_capabilities');
    await settle();
    expect(activeTab()).toBe('General');
  });

  it('opens the tab named in the fragment', async () => {
    await renderPanel({ hash: '#settings?x=1&tab=about' });
    expect(activeTab()).toBe('About');
  });
});

describe('saving settings', () => {
  it('sends the whole stored object with one key changed and shows what the core stored', async () => {
    const saved = vi.fn();
    const { core } = await renderPanel({}, { onSettingsSaved: saved });
    fireEvent.change(select('Language'), { target: { value: 'de' } });
    // The list shows the stored value until the reply arrives.
    expect(select('Language').value).toBe('en');
    await settle();
    expect(core.callsOf('set_settings')[0].args.settings).toEqual({ ...core.state.settings, language: 'de' });
    expect(select('Language').value).toBe('de');
    expect(alertText()).toBe('Settings saved.');
    expect(saved).toHaveBeenCalledWith(core.state.settings);

    fireEvent.click(screen.getByLabelText('Notifications'));
    await settle();
    expect(core.state.settings).toMatchObject({ language: 'de', showNotification: false });
    expect(saved).toHaveBeenLastCalledWith(expect.objectContaining({ showNotification: false }));
  });

  it('a refused save shows the core error and keeps the stored value', async () => {
    const { core } = await renderPanel({ fail: { set_settings: 'Disk is read-only' } });
    fireEvent.click(screen.getByLabelText('Restore clipboard'));
    await settle();
    expect(alertText()).toBe('Disk is read-only');
    expect(screen.getByLabelText('Restore clipboard').checked).toBe(false);
    expect(core.state.settings.restoreClipboard).toBe(false);
  });

  it('a model that is not downloaded is not saved: the models tab opens with the reason', async () => {
    const { core } = await renderPanel({ downloaded: ['tiny.en'] });
    fireEvent.change(select('Model'), { target: { value: 'medium' } });
    await settle();
    expect(core.callsOf('set_settings')).toEqual([]);
    expect(alertText()).toBe("Model 'medium' is not downloaded yet.");
    expect(activeTab()).toBe('Models');
    fireEvent.click(screen.getByText('General'));
    expect(select('Model').value).toBe('tiny.en');
  });

  it('a downloaded model is saved', async () => {
    const { core } = await renderPanel({ downloaded: ['tiny.en', 'base'] });
    fireEvent.change(select('Model'), { target: { value: 'base' } });
    await settle();
    expect(core.state.settings.model).toBe('base');
  });

  it('hides the clipboard restore row and hint for clipboard-only output', async () => {
    await renderPanel({ settings: { outputMode: 'clipboardOnly' } });
    expect(screen.queryByLabelText('Restore clipboard')).toBeNull();
    expect(document.querySelector('.settings-hint')).toBeNull();
  });

  it('disables auto-paste when the core cannot paste', async () => {
    await renderPanel({ capabilities: { supportsAutoPaste: false } });
    expect(screen.getByRole('option', { name: 'Auto-paste' }).disabled).toBe(true);
  });

  it('start at login flips at once and flips back when refused', async () => {
    const { core } = await renderPanel({ fail: { set_autostart: 'Failed to enable autostart: no desktop entry' } });
    fireEvent.click(screen.getByLabelText('Launch at startup'));
    expect(screen.getByLabelText('Launch at startup').checked).toBe(true);
    await settle();
    expect(screen.getByLabelText('Launch at startup').checked).toBe(false);
    expect(alertText()).toBe('Failed to enable autostart: no desktop entry');
    expect(core.callsOf('set_autostart')[0].args).toEqual({ enabled: true });
    expect(core.callsOf('set_settings')).toEqual([]);
  });
});

describe('hotkey', () => {
  const startRecorder = () => {
    fireEvent.click(screen.getByTitle('Record custom hotkey'));
    return document.querySelector('.hotkey-recorder');
  };

  it('records a combination, waiting through lone modifiers and plain keys', async () => {
    const { core } = await renderPanel();
    const box = startRecorder();
    expect(document.activeElement).toBe(box);
    fireEvent.keyDown(box, { key: 'Control', ctrlKey: true });
    fireEvent.keyDown(box, { key: 'a' });
    expect(document.querySelector('.hotkey-recorder')).not.toBeNull();
    fireEvent.keyDown(box, { key: 'K', ctrlKey: true, shiftKey: true });
    expect(document.querySelector('.hotkey-recorder')).toBeNull();
    await settle();
    expect(core.state.settings.hotkey).toBe('CommandOrControl+Shift+K');
    // Not a preset: shown as an extra last entry.
    const options = [...select('Hotkey').options];
    expect(options.at(-1)).toMatchObject({ value: '_custom', textContent: 'Ctrl + Shift + K', selected: true });
  });

  it('Escape and losing the focus end recording without saving', async () => {
    const { core } = await renderPanel();
    fireEvent.keyDown(startRecorder(), { key: 'Escape' });
    expect(document.querySelector('.hotkey-recorder')).toBeNull();
    fireEvent.blur(startRecorder());
    expect(document.querySelector('.hotkey-recorder')).toBeNull();
    expect(core.callsOf('set_settings')).toEqual([]);
  });

  it('a combination the core refuses shows its error and keeps the old hotkey', async () => {
    const { core } = await renderPanel();
    fireEvent.keyDown(startRecorder(), { key: 'Enter', ctrlKey: true });
    await settle();
    expect(alertText()).toBe('Invalid hotkey: CommandOrControl+Return');
    expect(core.state.settings.hotkey).toBe('CommandOrControl+Shift+Space');
    expect(select('Hotkey').value).toBe('CommandOrControl+Shift+Space');
  });

  it('lists the presets, a stored custom hotkey last; choosing the custom entry saves nothing', async () => {
    const { core } = await renderPanel({ settings: { hotkey: 'Alt+Shift+F5' } });
    expect([...select('Hotkey').options].map((o) => o.textContent)).toEqual([
      'Ctrl + Shift + Space',
      'Ctrl + Shift + V',
      'Ctrl + Alt + R',
      'F9',
      'F10',
      'Alt + Shift + F5',
    ]);
    fireEvent.change(select('Hotkey'), { target: { value: '_custom' } });
    fireEvent.change(select('Hotkey'), { target: { value: 'F9' } });
    await settle();
    expect(core.callsOf('set_settings').map((c) => c.args.settings.hotkey)).toEqual(['F9']);
  });
});

describe('models tab', () => {
  it('downloads with progress, disables the other buttons, then refreshes', async () => {
    const { core } = await renderPanel({ hash: '#settings?tab=models', downloaded: [], hold: ['download_model'] });
    expect(alertText()).toBe('No model installed. Download a model below to start using Tamberlyn.');
    // Each button says which model it fetches to a screen reader; the visible text stays short.
    const names = ['tiny.en', 'base.en', 'small.en', 'tiny', 'base', 'small', 'medium'];
    expect(names.map((name) => screen.getByRole('button', { name: `Download ${name}` }).textContent)).toEqual(
      names.map(() => 'Download'),
    );
    fireEvent.click(screen.getByRole('button', { name: 'Download base.en' }));
    await settle();
    expect(core.callsOf('download_model')[0].args).toEqual({ modelName: 'base.en' });
    expect(screen.getAllByText('Download').every((b) => b.disabled)).toBe(true);
    act(() => core.emit('model-download-progress', { model: 'base.en', progress: 42 }));
    expect(document.querySelector('.progress-fill').style.width).toBe('42%');
    core.release('download_model');
    await settle();
    await settle();
    expect(document.querySelector('.progress-bar')).toBeNull();
    expect(alertText()).toBe("Model 'base.en' downloaded.");
    expect(screen.getByText('Ready').disabled).toBe(true);
    expect(screen.getAllByText('Download').some((b) => b.disabled)).toBe(false);
  });

  it('a failed download shows the error and gives the button back', async () => {
    await renderPanel({
      hash: '#settings?tab=models',
      fail: { download_model: 'Another model download is already in progress.' },
    });
    fireEvent.click(screen.getAllByText('Download')[0]);
    await settle();
    await settle();
    expect(alertText()).toBe('Another model download is already in progress.');
    expect(screen.getAllByText('Download')[0].disabled).toBe(false);
  });
});

describe('history tab', () => {
  const history = [entry('oldest words', 1000, 1), entry('middle words', 2000), entry('newest words', 3000)];

  it('shows the totals and the entries newest first, fetched on every visit', async () => {
    const { core } = await renderPanel({ hash: '#settings?tab=history', history });
    expect([...document.querySelectorAll('.history-item-text')].map((e) => e.textContent)).toEqual([
      'newest words',
      'middle words',
      'oldest words',
    ]);
    expect([...document.querySelectorAll('.history-stat')].map((e) => e.textContent)).toEqual([
      '5words',
      '12sspeaking',
      '25avg WPM',
      '3entries',
    ]);
    expect(document.querySelectorAll('.history-item-meta')[2].textContent).toBe('1 words · 4s');
    fireEvent.click(screen.getByText('About'));
    fireEvent.click(screen.getByText('History'));
    await settle();
    expect(core.callsOf('get_history')).toHaveLength(2);
  });

  it('each copy mark lasts 1500 ms from its own copy; the earlier timer clears a later mark', async () => {
    const { core } = await renderPanel({ hash: '#settings?tab=history', history });
    vi.useFakeTimers();
    const copyButtons = () => [...document.querySelectorAll('.history-copy-btn')];
    fireEvent.click(copyButtons()[0]);
    await settle();
    expect(core.callsOf('copy_history_text')[0].args).toEqual({ text: 'newest words' });
    expect(copyButtons()[0].textContent).toBe('Copied');
    act(() => vi.advanceTimersByTime(1000));
    fireEvent.click(copyButtons()[1]);
    await settle();
    expect(copyButtons().map((b) => b.textContent)).toEqual(['Copy', 'Copied', 'Copy']);
    act(() => vi.advanceTimersByTime(COPIED_MS - 1000));
    expect(copyButtons().map((b) => b.textContent)).toEqual(['Copy', 'Copy', 'Copy']);
  });

  it('a failed copy shows neither a mark nor an error', async () => {
    await renderPanel({ hash: '#settings?tab=history', history, fail: { copy_history_text: 'no clipboard' } });
    fireEvent.click(document.querySelector('.history-copy-btn'));
    await settle();
    expect(document.querySelector('.history-copy-btn.copied')).toBeNull();
    expect(alertText()).toBeNull();
  });

  it('clearing needs a confirming click right after the first', async () => {
    const { core } = await renderPanel({ hash: '#settings?tab=history', history });
    const clear = () => document.querySelector('.history-clear-btn');
    fireEvent.click(clear());
    expect(clear().textContent).toBe('Confirm Clear?');
    fireEvent.blur(clear());
    expect(clear().textContent).toBe('Clear History');
    expect(core.callsOf('clear_history')).toEqual([]);

    fireEvent.click(clear());
    fireEvent.click(clear());
    await settle();
    expect(core.callsOf('clear_history')).toHaveLength(1);
    expect(alertText()).toBe('History cleared.');
    expect(document.querySelector('.history-empty').textContent).toBe(
      'No transcriptions yet. Start dictating to build your history.',
    );
  });

  it('a failed load shows the error', async () => {
    await renderPanel({ hash: '#settings?tab=history', fail: { get_history_stats: 'stats broke' } });
    expect(alertText()).toBe('stats broke');
  });
});

describe('closing', () => {
  it('both close buttons ask the shell to close the window', async () => {
    const { core } = await renderPanel();
    fireEvent.click(screen.getByTitle('Close'));
    fireEvent.click(screen.getByText('Close'));
    expect(core.callsOf('shell:window.close')).toHaveLength(2);
  });
});
