import { describe, expect, it } from 'vitest';
import {
  formatDuration,
  formatHotkey,
  formatTimestamp,
  hotkeyFromKeyEvent,
  initialTabFromHash,
  meterBarLit,
} from './format.js';

describe('formatDuration', () => {
  it.each([
    [0, '0s'],
    [42.4, '42s'],
    [59.6, '60s'],
    [60, '1m 0s'],
    [75, '1m 15s'],
    [3599, '59m 59s'],
    [3600, '1h 0m'],
    [3725, '1h 2m'],
    [90061, '25h 1m'],
  ])('%s seconds read %s', (seconds, text) => {
    expect(formatDuration(seconds)).toBe(text);
  });
});

describe('formatTimestamp', () => {
  const now = new Date(2026, 11, 17, 15, 30);
  const seconds = (date) => date.getTime() / 1000;
  const time = (date) => date.toLocaleTimeString(undefined, { hour: '2-digit', minute: '2-digit' });

  it('shows only the time for a moment of today', () => {
    const earlier = new Date(2026, 11, 17, 0, 5);
    expect(formatTimestamp(seconds(earlier), now)).toBe(time(earlier));
  });

  it('adds month and day for any other day, also the same day of another month or year', () => {
    for (const other of [new Date(2026, 11, 16, 23, 59), new Date(2026, 10, 17, 9, 0), new Date(2025, 11, 17, 9, 0)]) {
      const day = other.toLocaleDateString(undefined, { month: 'short', day: 'numeric' });
      expect(formatTimestamp(seconds(other), now)).toBe(`${day} ${time(other)}`);
    }
  });

  it('reads fractional epoch seconds', () => {
    const moment = new Date(2026, 11, 17, 8, 7, 30, 500);
    expect(formatTimestamp(seconds(moment), now)).toBe(time(moment));
  });
});

describe('formatHotkey', () => {
  it.each([
    ['CommandOrControl+Shift+Space', 'Ctrl + Shift + Space'],
    ['F9', 'F9'],
    ['Alt+Shift+F5', 'Alt + Shift + F5'],
    ['CommandOrControl+Alt+R', 'Ctrl + Alt + R'],
  ])('%s is shown as %s', (hotkey, text) => {
    expect(formatHotkey(hotkey)).toBe(text);
  });
});

describe('hotkeyFromKeyEvent', () => {
  const press = (key, mods = {}) => ({ key, ctrlKey: false, metaKey: false, altKey: false, shiftKey: false, ...mods });

  it.each([
    ['Ctrl alone', press('Control', { ctrlKey: true }), null],
    ['Shift alone', press('Shift', { shiftKey: true }), null],
    ['Meta alone', press('Meta', { metaKey: true }), null],
    ['A alone', press('a'), null],
    ['Space alone', press(' '), null],
    ['F9 alone', press('F9'), 'F9'],
    ['F12 alone', press('F12'), 'F12'],
    ['Ctrl+Shift+K', press('K', { ctrlKey: true, shiftKey: true }), 'CommandOrControl+Shift+K'],
    ['Windows key with K', press('k', { metaKey: true }), 'CommandOrControl+K'],
    ['Ctrl and Windows key count once', press('k', { ctrlKey: true, metaKey: true }), 'CommandOrControl+K'],
    ['Alt+Space', press(' ', { altKey: true }), 'Alt+Space'],
    ['Ctrl+Enter', press('Enter', { ctrlKey: true }), 'CommandOrControl+Return'],
    ['modifier order is fixed', press('x', { shiftKey: true, altKey: true, ctrlKey: true }), 'CommandOrControl+Alt+Shift+X'],
    ['arrows get short names', press('ArrowLeft', { altKey: true }), 'Alt+Left'],
    ['named keys pass through', press('PageUp', { ctrlKey: true }), 'CommandOrControl+PageUp'],
    ['Backspace keeps its name', press('Backspace', { ctrlKey: true }), 'CommandOrControl+Backspace'],
    ['Shift+F5', press('F5', { shiftKey: true }), 'Shift+F5'],
  ])('%s', (_, event, hotkey) => {
    expect(hotkeyFromKeyEvent(event)).toBe(hotkey);
  });
});

describe('initialTabFromHash', () => {
  it.each([
    ['#settings', 'general'],
    ['#settings?tab=history', 'history'],
    ['#settings?tab=models', 'models'],
    ['#settings?tab=History', 'general'],
    ['#settings?tab=model', 'general'],
    ['#settings?tab=', 'general'],
    ['#settings?x=1&tab=about', 'about'],
    ['#settings?tab=models&x=1', 'models'],
    ['#settings?xtab=about', 'general'],
    ['#settings?tab=about-us', 'about'],
    ['', 'general'],
  ])('%j opens %s', (hash, tab) => {
    expect(initialTabFromHash(hash)).toBe(tab);
  });
});

describe('meterBarLit', () => {
  const lit = (status, level) => [0, 1, 2, 3, 4].filter((i) => meterBarLit(i, status, level));

  it.each([
    [0, []],
    [0.19, []],
    [0.2, [0]],
    [0.4, [0, 1]],
    [0.6, [0, 1, 2]],
    [0.8, [0, 1, 2, 3]],
    [0.99, [0, 1, 2, 3]],
    [1, [0, 1, 2, 3, 4]],
  ])('while recording, level %s lights bars %j', (level, bars) => {
    expect(lit('recording', level)).toEqual(bars);
  });

  it('lights nothing in any other status', () => {
    expect(lit('idle', 1)).toEqual([]);
    expect(lit('transcribing', 1)).toEqual([]);
  });
});
