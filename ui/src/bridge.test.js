import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { api, errorText, eventSubscriptions, installDragRegions, invoke, listen } from './bridge.js';

let posted;
beforeEach(() => {
  posted = [];
  window.webkit = { messageHandlers: { tamberlyn: { postMessage: (text) => posted.push(JSON.parse(text)) } } };
});
afterEach(() => {
  delete window.webkit;
});

const lastCall = () => posted[posted.length - 1];
const answer = (call, ok, value) => window.__TAMBERLYN__.resolve(call.id, ok, value);

describe('calls', () => {
  it('posts one JSON text per call and settles each by its own id', async () => {
    const first = invoke('get_settings');
    const second = invoke('get_models');
    expect(posted.map((c) => c.cmd)).toEqual(['get_settings', 'get_models']);
    expect(posted[0].args).toEqual({});
    expect(posted[0].id).not.toBe(posted[1].id);
    // Replies of overlapping calls may come in any order.
    answer(posted[1], true, [{ name: 'tiny.en' }]);
    answer(posted[0], false, 'Settings are broken');
    await expect(second).resolves.toEqual([{ name: 'tiny.en' }]);
    await expect(first).rejects.toBe('Settings are broken');
  });

  it('ignores replies for unknown or already settled ids', async () => {
    const call = invoke('get_autostart');
    const { id } = lastCall();
    window.__TAMBERLYN__.resolve(id + 1000, true, 'stray');
    answer(lastCall(), true, true);
    answer(lastCall(), false, 'late duplicate');
    await expect(call).resolves.toBe(true);
  });

  it('rejects when the page runs outside the shell', async () => {
    delete window.webkit;
    await expect(invoke('get_settings')).rejects.toThrow(/not reachable/);
  });

  it.each([
    ['startRecording', [], 'start_recording', {}],
    ['stopRecording', [], 'stop_recording', {}],
    ['setSettings', [{ model: 'base' }], 'set_settings', { settings: { model: 'base' } }],
    ['downloadModel', ['small'], 'download_model', { modelName: 'small' }],
    ['setAutostart', [false], 'set_autostart', { enabled: false }],
    ['copyHistoryText', ['hello'], 'copy_history_text', { text: 'hello' }],
    ['openControl', [], 'open_control', { tab: null }],
    ['openControl', ['models'], 'open_control', { tab: 'models' }],
    ['getHistoryStats', [], 'get_history_stats', {}],
    ['requestPermission', ['microphone'], 'request_permission', { permission: 'microphone' }],
    ['openPermissionSettings', ['microphone'], 'open_permission_settings', { permission: 'microphone' }],
  ])('api.%s sends its command and argument keys', (member, args, cmd, sent) => {
    api[member](...args).catch(() => {});
    expect(lastCall()).toMatchObject({ cmd, args: sent });
  });
});

describe('events', () => {
  it('hands the payload to every listener of that name until it unsubscribes', async () => {
    const levels = [];
    const others = [];
    const subscribing = api.onAudioLevel((level) => levels.push(level));
    expect(lastCall()).toMatchObject({ cmd: 'shell:event.listen', args: { event: 'audio-level' } });
    answer(lastCall(), true, null);
    const unsubscribe = await subscribing;
    const other = listen('audio-level', (level) => others.push(level));
    answer(lastCall(), true, null);
    await other;

    window.__TAMBERLYN__.emit('audio-level', 0.5);
    window.__TAMBERLYN__.emit('app-status', { state: 'idle' });
    unsubscribe();
    expect(lastCall()).toMatchObject({ cmd: 'shell:event.unlisten', args: { event: 'audio-level' } });
    unsubscribe();
    window.__TAMBERLYN__.emit('audio-level', 0.7);

    expect(levels).toEqual([0.5]);
    expect(others).toEqual([0.5, 0.7]);
    expect(posted.filter((c) => c.cmd === 'shell:event.unlisten')).toHaveLength(1);
  });

  it('a view that has gone hears nothing, also from a subscription confirmed only after it went', async () => {
    const levels = [];
    const subscriptions = eventSubscriptions();
    subscriptions.keep(api.onAudioLevel((level) => levels.push(`early ${level}`)));
    answer(lastCall(), true, null);
    subscriptions.keep(api.onAudioLevel((level) => levels.push(`late ${level}`)));
    const late = lastCall();
    await Promise.resolve();
    window.__TAMBERLYN__.emit('audio-level', 0.25);

    subscriptions.stop();
    expect(subscriptions.active).toBe(false);
    answer(late, true, null);
    await new Promise((resolve) => setTimeout(resolve, 0));
    window.__TAMBERLYN__.emit('audio-level', 0.75);

    expect(levels).toEqual(['early 0.25', 'late 0.25']);
    expect(posted.filter((c) => c.cmd === 'shell:event.unlisten')).toHaveLength(2);
  });

  it('keeps delivering to the others when one handler throws', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const seen = [];
    const a = listen('app-status', () => {
      throw new Error('broken handler');
    });
    answer(lastCall(), true, null);
    const b = listen('app-status', (payload) => seen.push(payload.state));
    answer(lastCall(), true, null);
    await Promise.all([a, b]);
    window.__TAMBERLYN__.emit('app-status', { state: 'recording' });
    expect(seen).toEqual(['recording']);
  });

  it('drops the handler and fails when the shell refuses the subscription', async () => {
    const seen = [];
    const subscribing = listen('transcription-error', (text) => seen.push(text));
    answer(lastCall(), false, 'event.listen not allowed');
    await expect(subscribing).rejects.toBe('event.listen not allowed');
    window.__TAMBERLYN__.emit('transcription-error', 'boom');
    expect(seen).toEqual([]);
  });
});

describe('drag regions', () => {
  let remove;
  beforeEach(() => {
    document.body.innerHTML =
      '<div id="bar" data-tamberlyn-drag-region><span id="text">x</span><button id="btn"><i id="icon"></i></button></div><div id="plain"></div>';
    remove = installDragRegions(document);
  });
  afterEach(() => remove());

  const fire = (id, type, init = {}) =>
    document.getElementById(id).dispatchEvent(new MouseEvent(type, { bubbles: true, button: 0, detail: 1, ...init }));
  const commands = () => posted.map((c) => c.cmd);

  it('starts dragging from the region and its plain children only', () => {
    fire('bar', 'mousedown');
    fire('text', 'mousedown');
    fire('btn', 'mousedown');
    fire('icon', 'mousedown');
    fire('plain', 'mousedown');
    fire('bar', 'mousedown', { button: 2 });
    expect(commands()).toEqual(['shell:window.startDragging', 'shell:window.startDragging']);
  });

  it('toggles maximise on a double click instead of starting a second drag', () => {
    fire('bar', 'mousedown', { detail: 2 });
    fire('bar', 'dblclick', { detail: 2 });
    fire('btn', 'dblclick', { detail: 2 });
    expect(commands()).toEqual(['shell:window.toggleMaximize']);
  });
});

describe('errorText', () => {
  it('shows an error object by its message and anything else as text', () => {
    expect(errorText(new Error('Disk full'))).toBe('Disk full');
    expect(errorText('Invalid hotkey: F99')).toBe('Invalid hotkey: F99');
    expect(errorText(42)).toBe('42');
  });
});
