// The only module that knows how the page reaches the core.
//
// Calls go out as one JSON text {"id", "cmd", "args"} through the WebKit script
// message handler "tamberlyn"; the shell answers by calling
// window.__TAMBERLYN__.resolve(id, ok, value) and pushes events with
// window.__TAMBERLYN__.emit(name, payload). Shell operations that only the page
// needs (closing, dragging, event subscription) travel the same way under
// "shell:" command names so that the shell can check them per window.

const pending = new Map();
const listeners = new Map();
let nextId = 1;

function transport() {
  const handler = window.webkit?.messageHandlers?.tamberlyn;
  if (!handler) throw new Error('The Tamberlyn core is not reachable from this page.');
  return handler;
}

export function invoke(cmd, args = {}) {
  const id = nextId++;
  return new Promise((resolve, reject) => {
    pending.set(id, { resolve, reject });
    try {
      transport().postMessage(JSON.stringify({ id, cmd, args }));
    } catch (err) {
      pending.delete(id);
      reject(err);
    }
  });
}

function settle(id, ok, value) {
  const call = pending.get(id);
  if (!call) return;
  pending.delete(id);
  if (ok) call.resolve(value);
  else call.reject(value);
}

function dispatch(name, payload) {
  const handlers = listeners.get(name);
  if (!handlers) return;
  // A handler may unsubscribe while we iterate; work on a snapshot.
  for (const handler of [...handlers.values()]) {
    try {
      handler(payload);
    } catch (err) {
      console.error(`Handler of "${name}" failed`, err);
    }
  }
}

window.__TAMBERLYN__ = { resolve: settle, emit: dispatch };

let nextListenerId = 1;

// Resolves to the function that ends this one subscription. The handler is
// registered before the shell is told, so no event can slip between the two; a
// refusal by the shell removes it again and rejects.
export async function listen(event, handler) {
  const key = nextListenerId++;
  if (!listeners.has(event)) listeners.set(event, new Map());
  listeners.get(event).set(key, handler);
  const remove = () => {
    const handlers = listeners.get(event);
    if (!handlers?.delete(key)) return false;
    if (handlers.size === 0) listeners.delete(event);
    return true;
  };
  try {
    await invoke('shell:event.listen', { event });
  } catch (err) {
    remove();
    throw err;
  }
  return () => {
    if (remove()) invoke('shell:event.unlisten', { event }).catch(() => {});
  };
}

export const closeWindow = () => invoke('shell:window.close');

const INTERACTIVE = 'button, input, select, textarea, a, [contenteditable]';

// Elements marked with data-tamberlyn-drag-region move the frameless window;
// controls inside a region keep their own clicks.
export function installDragRegions(doc = document) {
  const regionOf = (event) => {
    const target = event.target instanceof Element ? event.target : null;
    const region = target?.closest('[data-tamberlyn-drag-region]');
    if (!region) return null;
    const control = target.closest(INTERACTIVE);
    if (control && region.contains(control)) return null;
    return region;
  };
  const onMouseDown = (event) => {
    // The second press of a double click belongs to the dblclick below.
    if (event.button !== 0 || event.detail > 1 || !regionOf(event)) return;
    invoke('shell:window.startDragging').catch(() => {});
  };
  const onDoubleClick = (event) => {
    if (event.button !== 0 || !regionOf(event)) return;
    invoke('shell:window.toggleMaximize').catch(() => {});
  };
  doc.addEventListener('mousedown', onMouseDown);
  doc.addEventListener('dblclick', onDoubleClick);
  return () => {
    doc.removeEventListener('mousedown', onMouseDown);
    doc.removeEventListener('dblclick', onDoubleClick);
  };
}

const noArgs = (cmd) => () => invoke(cmd, {});
const event = (name) => (handler) => listen(name, handler);

export const api = {
  startRecording: noArgs('start_recording'),
  stopRecording: noArgs('stop_recording'),
  getSettings: noArgs('get_settings'),
  setSettings: (settings) => invoke('set_settings', { settings }),
  getModels: noArgs('get_models'),
  downloadModel: (modelName) => invoke('download_model', { modelName }),
  getAppInfo: noArgs('get_app_info'),
  getCapabilities: noArgs('get_capabilities'),
  getAutostart: noArgs('get_autostart'),
  setAutostart: (enabled) => invoke('set_autostart', { enabled }),
  getHistory: noArgs('get_history'),
  getHistoryStats: noArgs('get_history_stats'),
  clearHistory: noArgs('clear_history'),
  copyHistoryText: (text) => invoke('copy_history_text', { text }),
  openControl: (tab) => invoke('open_control', { tab: tab ?? null }),
  getPermissions: noArgs('get_permissions'),
  requestPermission: (permission) => invoke('request_permission', { permission }),
  openPermissionSettings: (permission) => invoke('open_permission_settings', { permission }),

  onAudioLevel: event('audio-level'),
  onRecordingStatus: event('recording-status'),
  onAppStatus: event('app-status'),
  onTranscriptionResult: event('transcription-result'),
  onTranscriptionError: event('transcription-error'),
  onTranscriptionProgress: event('transcription-progress'),
  onModelDownloadProgress: event('model-download-progress'),
  onSettingsSaved: event('settings-saved'),
};

// The event subscriptions of one effect: `keep` holds each one until `stop`,
// and one that is only confirmed after `stop` is undone at once, so a view
// that has gone never hears another event. `active` is false from `stop` on.
export function eventSubscriptions() {
  const unsubscribers = [];
  const group = {
    active: true,
    keep(subscription) {
      subscription.then(
        (unsubscribe) => (group.active ? unsubscribers.push(unsubscribe) : unsubscribe()),
        () => {},
      );
    },
    stop() {
      group.active = false;
      unsubscribers.forEach((unsubscribe) => unsubscribe());
    },
  };
  return group;
}

// Wherever the page shows a failure: an Error's message, anything else as text,
// so the core's own wording reaches the user unchanged.
export function errorText(err) {
  return err instanceof Error ? err.message : String(err);
}
