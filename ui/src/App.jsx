import { memo, useCallback, useEffect, useRef, useState } from 'react';
import { api, errorText, eventSubscriptions } from './bridge.js';
import PillView from './PillView.jsx';
import SettingsPanel from './SettingsPanel.jsx';
import Toast from './Toast.jsx';

export const TOAST_MS = 2400;

const Panel = memo(SettingsPanel);

// The window keeps the view of its first fragment for the life of its page.
export function isControlWindow(hash = window.location.hash) {
  return hash.startsWith('#settings');
}

// Opens the control window on its models tab when the configured model is not
// downloaded, which is what a fresh installation looks like. Failures are
// silent: the check is a convenience, not a gate.
export async function firstRunCheck(setNotification) {
  try {
    const settings = await api.getSettings();
    setNotification(settings.showNotification);
    const models = await api.getModels();
    const entry = models.find((model) => model.name === settings.model);
    if (!entry || !entry.downloaded) api.openControl('models').catch(() => {});
  } catch {
    // Nothing to report: the pill works without the check.
  }
}

export default function App() {
  const [controlWindow] = useState(() => isControlWindow());
  const [status, setStatus] = useState('idle');
  const [audioLevel, setAudioLevel] = useState(0);
  const [toast, setToast] = useState(null);
  // Read when a message arrives rather than captured by the handlers: the
  // core sends a save's settings just before the save's own status, and that
  // status must already follow them.
  const notification = useRef(true);
  const toastTimer = useRef(null);

  const cancelToastTimer = () => {
    clearTimeout(toastTimer.current);
    toastTimer.current = null;
  };

  // Every toast disappears TOAST_MS after the last message that set it.
  const showToast = useCallback((text) => {
    if (!notification.current) return;
    setToast(text);
    clearTimeout(toastTimer.current);
    toastTimer.current = setTimeout(() => {
      toastTimer.current = null;
      setToast(null);
    }, TOAST_MS);
  }, []);

  const setNotification = useCallback((on) => {
    notification.current = on;
    if (on) return;
    // A toast standing when notifications are switched off goes with them.
    cancelToastTimer();
    setToast(null);
  }, []);

  useEffect(() => {
    firstRunCheck(setNotification);
  }, [setNotification]);

  useEffect(() => {
    const subscriptions = eventSubscriptions();
    const keep = subscriptions.keep;

    keep(api.onAudioLevel((level) => setAudioLevel(level)));
    keep(
      api.onAppStatus((payload) => {
        setStatus(payload.state === 'error' ? 'idle' : payload.state);
        if (payload.state !== 'recording') setAudioLevel(0);
        if (payload.message) showToast(payload.message);
      }),
    );
    keep(
      api.onTranscriptionError((message) => {
        showToast(errorText(message));
        setStatus('idle');
        setAudioLevel(0);
      }),
    );
    // Whichever window saved them, so the pill follows the switch at once.
    keep(api.onSettingsSaved((saved) => setNotification(saved.showNotification)));

    return () => {
      subscriptions.stop();
      cancelToastTimer();
    };
  }, [showToast, setNotification]);

  const toggleRecording = useCallback(() => {
    let call;
    if (status === 'recording') call = api.stopRecording();
    else if (status === 'idle') call = api.startRecording();
    else return;
    call.catch((err) => showToast(errorText(err)));
  }, [status, showToast]);

  const onSettingsSaved = useCallback((saved) => setNotification(saved.showNotification), [setNotification]);

  if (controlWindow) return <Panel onSettingsSaved={onSettingsSaved} />;

  return (
    <div className="app-shell">
      {toast ? <Toast text={toast} /> : null}
      <PillView status={status} audioLevel={audioLevel} onToggle={toggleRecording} />
    </div>
  );
}
