import { describe, expect, it, vi } from 'vitest';
import { act, fireEvent, render, screen } from '@testing-library/react';
import { installFakeCore } from '../test-support/fake-core.js';
import App, { TOAST_MS } from './App.jsx';

// Lets every pending reply and effect run.
const settle = () => act(async () => {});

async function renderPill(options = {}) {
  const core = installFakeCore(window, options);
  const view = render(<App />);
  await settle();
  await settle();
  return { core, ...view };
}

const toast = () => document.querySelector('.app-toast')?.textContent ?? null;
const recordButton = () => document.querySelector('.pill-btn');
const litBars = () => [...document.querySelectorAll('.pill-meter-bar')].filter((b) => b.classList.contains('active')).length;

describe('first-run check', () => {
  it('opens the control window on the models tab when the configured model is missing', async () => {
    const { core } = await renderPill({ downloaded: [] });
    expect(core.callsOf('open_control').map((c) => c.args)).toEqual([{ tab: 'models' }]);
  });

  it('also when the configured model is not in the list at all', async () => {
    const { core } = await renderPill({ settings: { model: 'large-v9' }, downloaded: ['tiny.en'] });
    expect(core.callsOf('open_control')).toHaveLength(1);
  });

  it('does nothing when the model is downloaded', async () => {
    const { core } = await renderPill({ downloaded: ['tiny.en'] });
    expect(core.callsOf('open_control')).toEqual([]);
  });

  it('ends silently when the settings cannot be read, leaving notifications on', async () => {
    const { core } = await renderPill({ fail: { get_settings: 'unreadable' }, downloaded: [] });
    expect(core.callsOf('get_models')).toEqual([]);
    expect(core.callsOf('open_control')).toEqual([]);
    act(() => core.emit('app-status', { state: 'idle', message: 'Tamberlyn ready.' }));
    expect(toast()).toBe('Tamberlyn ready.');
  });
});

describe('status events', () => {
  it('follow the core: recording with levels, transcribing, error shown as idle', async () => {
    const { core } = await renderPill();
    act(() => core.emit('app-status', { state: 'recording', message: '' }));
    act(() => core.emit('audio-level', 0.65));
    expect(document.querySelector('.pill').className).toBe('pill pill--recording');
    expect(recordButton().title).toBe('Stop recording');
    expect(litBars()).toBe(3);

    act(() => core.emit('app-status', { state: 'transcribing', message: '' }));
    expect(litBars()).toBe(0);
    expect(recordButton().disabled).toBe(true);
    expect(recordButton().title).toBe('Transcribing...');
    expect(document.querySelector('.pill-btn .spinner')).not.toBeNull();
    act(() => core.emit('audio-level', 1));
    expect(litBars()).toBe(0);

    act(() => core.emit('app-status', { state: 'error', message: 'Model missing' }));
    expect(document.querySelector('.pill').className).toBe('pill pill--idle');
    expect(document.querySelector('.pill-status-dot').className).toContain('pill-status-dot--idle');
    expect(toast()).toBe('Model missing');
  });

  it('a status other than recording resets the level at once', async () => {
    const { core } = await renderPill();
    act(() => core.emit('app-status', { state: 'recording', message: '' }));
    act(() => core.emit('audio-level', 1));
    expect(litBars()).toBe(5);
    act(() => core.emit('app-status', { state: 'idle', message: '' }));
    act(() => core.emit('app-status', { state: 'recording', message: '' }));
    expect(litBars()).toBe(0);
  });

  it('a transcription error returns the pill to idle and shows the error', async () => {
    const { core } = await renderPill();
    act(() => core.emit('app-status', { state: 'transcribing', message: '' }));
    act(() => core.emit('transcription-error', 'No audio recorded.'));
    expect(recordButton().title).toBe('Start recording');
    expect(toast()).toBe('No audio recorded.');
  });
});

describe('toast', () => {
  it('disappears 2400 ms after the last status message; an empty message changes nothing', async () => {
    const { core } = await renderPill();
    vi.useFakeTimers();
    act(() => core.emit('app-status', { state: 'recording', message: 'Recording started.' }));
    act(() => vi.advanceTimersByTime(1000));
    act(() => core.emit('app-status', { state: 'transcribing', message: 'Transcribing audio...' }));
    act(() => core.emit('app-status', { state: 'transcribing', message: '' }));
    expect(toast()).toBe('Transcribing audio...');
    act(() => vi.advanceTimersByTime(TOAST_MS - 1));
    expect(toast()).toBe('Transcribing audio...');
    act(() => vi.advanceTimersByTime(1));
    expect(toast()).toBeNull();
  });

  it('errors without a status of their own leave too, so no toast stays for good', async () => {
    const { core } = await renderPill({ fail: { start_recording: 'No input device available.' } });
    vi.useFakeTimers();
    fireEvent.click(recordButton());
    await settle();
    expect(toast()).toBe('No input device available.');
    act(() => vi.advanceTimersByTime(TOAST_MS));
    expect(toast()).toBeNull();
    act(() => core.emit('transcription-error', 'Engine failed'));
    act(() => vi.advanceTimersByTime(TOAST_MS));
    expect(toast()).toBeNull();
  });

  it('never shows with notifications off, while status and level still follow', async () => {
    const { core } = await renderPill({ settings: { showNotification: false } });
    act(() => core.emit('app-status', { state: 'recording', message: 'Recording started.' }));
    act(() => core.emit('audio-level', 0.2));
    act(() => core.emit('transcription-error', 'boom'));
    act(() => core.emit('app-status', { state: 'recording', message: 'Recording started.' }));
    expect(toast()).toBeNull();
    expect(document.querySelector('.pill--recording')).not.toBeNull();
    act(() => core.emit('audio-level', 0.2));
    expect(litBars()).toBe(1);
  });

  it('follows settings saved in any window from the very next message, and a standing toast goes', async () => {
    const { core } = await renderPill();
    act(() => core.emit('app-status', { state: 'recording', message: 'Recording started.' }));
    const saved = (showNotification) => ({ ...core.state.settings, showNotification });
    // The core sends the saved settings just before the save's own status, in one go.
    act(() => {
      core.emit('settings-saved', saved(false));
      core.emit('app-status', { state: 'idle', message: 'Settings saved.' });
    });
    expect(toast()).toBeNull();
    act(() => core.emit('transcription-error', 'No audio recorded.'));
    core.failures.start_recording = 'No input device available.';
    fireEvent.click(recordButton());
    await settle();
    expect(toast()).toBeNull();

    act(() => {
      core.emit('settings-saved', saved(true));
      core.emit('app-status', { state: 'idle', message: 'Settings saved.' });
    });
    expect(toast()).toBe('Settings saved.');
    fireEvent.click(recordButton());
    await settle();
    expect(toast()).toBe('No input device available.');
  });

  it('a toast standing when notifications turn off goes away with its timer', async () => {
    const core = installFakeCore(window, { settings: { showNotification: false }, hold: ['get_settings'] });
    render(<App />);
    await settle();
    act(() => core.emit('app-status', { state: 'idle', message: 'Tamberlyn ready.' }));
    expect(toast()).toBe('Tamberlyn ready.');
    core.release('get_settings');
    await settle();
    await settle();
    expect(toast()).toBeNull();
  });
});

describe('toggleRecording', () => {
  it('starts when idle, stops when recording, does nothing while transcribing; the status waits for the core', async () => {
    const { core } = await renderPill();
    fireEvent.click(recordButton());
    await settle();
    expect(recordButton().title).toBe('Start recording');
    act(() => core.emit('app-status', { state: 'recording', message: '' }));
    fireEvent.click(recordButton());
    act(() => core.emit('app-status', { state: 'transcribing', message: '' }));
    fireEvent.click(recordButton());
    await settle();
    expect(core.calls.filter((c) => c.cmd.endsWith('_recording')).map((c) => c.cmd)).toEqual([
      'start_recording',
      'stop_recording',
    ]);
  });

  it('the gear opens the control window without a tab, also while recording', async () => {
    const { core } = await renderPill();
    act(() => core.emit('app-status', { state: 'recording', message: '' }));
    fireEvent.click(screen.getByTitle('Tamberlyn Control'));
    expect(core.callsOf('open_control').map((c) => c.args)).toEqual([{ tab: null }]);
  });
});

describe('view choice', () => {
  it.each([
    ['', '.pill'],
    ['#settings', '.settings-panel'],
    ['#settings?tab=models', '.settings-panel'],
    ['#setting', '.pill'],
  ])('fragment %j shows %s', async (hash, selector) => {
    window.location.hash = hash;
    await renderPill();
    expect(document.querySelector(selector)).not.toBeNull();
  });
});
