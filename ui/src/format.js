// Pure helpers shared by the views: text formatting, the hotkey rules and the
// control window's tab request.

export const TABS = ['general', 'models', 'history', 'about'];

// The control window is opened at "#settings?tab=<name>"; only an exact tab
// name counts, anything else falls back to the general tab.
export function initialTabFromHash(hash = window.location.hash) {
  const match = /[?&]tab=(\w+)/.exec(hash);
  return match && TABS.includes(match[1]) ? match[1] : 'general';
}

export function formatDuration(seconds) {
  if (seconds < 60) return `${Math.round(seconds)}s`;
  const minutes = Math.floor(seconds / 60);
  if (minutes < 60) return `${minutes}m ${Math.round(seconds - 60 * minutes)}s`;
  return `${Math.floor(minutes / 60)}h ${minutes % 60}m`;
}

export function formatTimestamp(unixSeconds, now = new Date()) {
  const moment = new Date(unixSeconds * 1000);
  const time = moment.toLocaleTimeString(undefined, { hour: '2-digit', minute: '2-digit' });
  const sameDay =
    moment.getFullYear() === now.getFullYear() &&
    moment.getMonth() === now.getMonth() &&
    moment.getDate() === now.getDate();
  if (sameDay) return time;
  return `${moment.toLocaleDateString(undefined, { month: 'short', day: 'numeric' })} ${time}`;
}

export function formatHotkey(hotkey) {
  return hotkey.replace('CommandOrControl', 'Ctrl').split('+').join(' + ');
}

const MODIFIER_KEYS = ['Control', 'Alt', 'Shift', 'Meta'];
const KEY_NAMES = {
  ' ': 'Space',
  ArrowUp: 'Up',
  ArrowDown: 'Down',
  ArrowLeft: 'Left',
  ArrowRight: 'Right',
  Enter: 'Return',
};

// Turns a key press into hotkey text, or null while the combination is not yet
// usable (a lone modifier, or a plain key that would swallow normal typing).
export function hotkeyFromKeyEvent(event) {
  if (MODIFIER_KEYS.includes(event.key)) return null;
  const parts = [];
  if (event.ctrlKey || event.metaKey) parts.push('CommandOrControl');
  if (event.altKey) parts.push('Alt');
  if (event.shiftKey) parts.push('Shift');
  const key = KEY_NAMES[event.key] ?? (event.key.length === 1 ? event.key.toUpperCase() : event.key);
  if (parts.length === 0 && !/^F\d+$/.test(key)) return null;
  return [...parts, key].join('+');
}

// Bar i of the pill's meter lights from a level of (i + 1) / 5, and only while recording.
export const METER_BARS = 5;
export function meterBarLit(index, status, level) {
  return status === 'recording' && level >= (index + 1) / METER_BARS;
}
