import { useCallback, useEffect, useState } from 'react';
import { api, closeWindow, errorText } from './bridge.js';
import { initialTabFromHash } from './format.js';
import GeneralTab from './tabs/GeneralTab.jsx';
import ModelsTab, { useModelDownloads } from './tabs/ModelsTab.jsx';
import HistoryTab, { useHistory } from './tabs/HistoryTab.jsx';
import AboutTab from './tabs/AboutTab.jsx';

const TAB_LABELS = [
  ['general', 'General'],
  ['models', 'Models'],
  ['history', 'History'],
  ['about', 'About'],
];

// Loads everything the panel shows in one go. Start at login and the
// permissions are optional: their failures count as "off" and "unknown".
export async function loadPanelData() {
  const [settings, models, capabilities, autostart, permissions] = await Promise.allSettled([
    api.getSettings(),
    api.getModels(),
    api.getCapabilities(),
    api.getAutostart(),
    api.getPermissions(),
  ]);
  const failed = [settings, models, capabilities].find((result) => result.status === 'rejected');
  if (failed) return { error: errorText(failed.reason) };
  return {
    settings: settings.value,
    models: models.value,
    capabilities: capabilities.value,
    autostart: autostart.status === 'fulfilled' ? autostart.value === true : false,
    permissions: permissions.status === 'fulfilled' ? permissions.value : null,
  };
}

const close = () => {
  closeWindow().catch(() => {});
};

export default function SettingsPanel({ onSettingsSaved }) {
  const [tab, setTab] = useState(() => initialTabFromHash());
  const [settings, setSettings] = useState(null);
  const [models, setModels] = useState([]);
  const [capabilities, setCapabilities] = useState(null);
  const [autostart, setAutostart] = useState(false);
  const [, setPermissions] = useState(null);
  const [loadError, setLoadError] = useState(null);
  const [error, setError] = useState(null);
  const [success, setSuccess] = useState(null);

  const clearMessages = useCallback(() => {
    setError(null);
    setSuccess(null);
  }, []);
  const messages = { setError, setSuccess, clearMessages };

  const downloads = useModelDownloads({ setModels, ...messages });
  const history = useHistory({ active: tab === 'history', ...messages });

  useEffect(() => {
    let shown = true;
    loadPanelData().then((data) => {
      if (!shown) return;
      if (data.error) {
        setLoadError(data.error);
        return;
      }
      setSettings(data.settings);
      setModels(data.models);
      setCapabilities(data.capabilities);
      setAutostart(data.autostart);
      if (data.permissions) setPermissions(data.permissions);
    });
    return () => {
      shown = false;
    };
  }, []);

  // The one way the panel saves: the whole stored object with one key changed.
  // The controls keep showing the stored value until the core's reply arrives.
  const updateSetting = (key, value) => {
    if (!settings) return;
    clearMessages();
    api.setSettings({ ...settings, [key]: value }).then(
      (saved) => {
        setSettings(saved);
        onSettingsSaved?.(saved);
        setSuccess('Settings saved.');
      },
      (err) => setError(errorText(err)),
    );
  };

  const changeModel = (name) => {
    const entry = models.find((model) => model.name === name);
    if (entry && !entry.downloaded) {
      setError(`Model '${name}' is not downloaded yet.`);
      setTab('models');
      return;
    }
    updateSetting('model', name);
  };

  const changeAutostart = (enabled) => {
    const previous = autostart;
    setAutostart(enabled);
    setError(null);
    api.setAutostart(enabled).catch((err) => {
      setAutostart(previous);
      setError(errorText(err));
    });
  };

  if (loadError) {
    return <div className="settings-panel settings-empty-state">Failed to load settings: {loadError}</div>;
  }
  if (!settings || !capabilities) {
    return <div className="settings-panel settings-empty-state">Loading...</div>;
  }

  return (
    <div className="settings-panel">
      <div className="settings-titlebar" data-tamberlyn-drag-region="">
        <span data-tamberlyn-drag-region="">Tamberlyn</span>
        <button type="button" className="settings-close" title="Close" onClick={close}>
          ×
        </button>
      </div>
      <div className="settings-tabs">
        {TAB_LABELS.map(([id, label]) => (
          <button
            type="button"
            key={id}
            className={tab === id ? 'settings-tab active' : 'settings-tab'}
            onClick={() => setTab(id)}
          >
            {label}
          </button>
        ))}
      </div>
      <div className="settings-content">
        {error ? (
          <div className="settings-alert settings-alert--error">{error}</div>
        ) : success ? (
          <div className="settings-alert settings-alert--success">{success}</div>
        ) : null}
        {tab === 'general' && (
          <GeneralTab
            settings={settings}
            capabilities={capabilities}
            autostart={autostart}
            onSetting={updateSetting}
            onModel={changeModel}
            onAutostart={changeAutostart}
          />
        )}
        {tab === 'models' && <ModelsTab models={models} {...downloads} />}
        {tab === 'history' && <HistoryTab {...history} />}
        {tab === 'about' && <AboutTab />}
      </div>
      <div className="settings-footer">
        <button type="button" className="settings-btn settings-btn--primary" onClick={close}>
          Close
        </button>
      </div>
    </div>
  );
}
