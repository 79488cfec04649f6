import { useEffect, useState } from 'react';
import { api, errorText } from '../bridge.js';

// Download state lives in the panel so that a download keeps running, and its
// bar keeps growing, while the user looks at another tab.
export function useModelDownloads({ setModels, setError, setSuccess, clearMessages }) {
  const [downloading, setDownloading] = useState(null);
  const [progress, setProgress] = useState(0);

  useEffect(() => {
    let shown = true;
    let unsubscribe = null;
    api
      .onModelDownloadProgress((payload) => setProgress(payload.progress))
      .then(
        (stop) => (shown ? (unsubscribe = stop) : stop()),
        () => {},
      );
    return () => {
      shown = false;
      unsubscribe?.();
    };
  }, []);

  const refreshModels = async () => {
    setModels(await api.getModels());
  };

  const startDownload = async (name) => {
    setDownloading(name);
    setProgress(0);
    clearMessages();
    try {
      await api.downloadModel(name);
      await refreshModels();
      setSuccess(`Model '${name}' downloaded.`);
    } catch (err) {
      setError(errorText(err));
    } finally {
      setDownloading(null);
    }
  };

  return { downloading, progress, startDownload, refreshModels };
}

export default function ModelsTab({ models, downloading, progress, startDownload }) {
  const noneInstalled = !models.some((model) => model.downloaded);
  return (
    <div className="models-list">
      {noneInstalled && (
        <div className="settings-alert settings-alert--error">
          No model installed. Download a model below to start using Tamberlyn.
        </div>
      )}
      <p className="models-hint">
        Download a model to get started. Smaller models are faster. Larger models are more accurate.
      </p>
      {models.map((model) => (
        <div className="model-item" key={model.name}>
          <div className="model-info">
            <span className="model-name">{model.name}</span>
            <span className="model-size">{model.size}</span>
          </div>
          {downloading === model.name ? (
            <div className="progress-bar" role="progressbar" aria-valuenow={progress}>
              <div className="progress-fill" style={{ width: `${progress}%` }} />
            </div>
          ) : (
            <button
              type="button"
              className={model.downloaded ? 'model-btn downloaded' : 'model-btn'}
              disabled={model.downloaded || downloading !== null}
              aria-label={model.downloaded ? undefined : `Download ${model.name}`}
              onClick={() => startDownload(model.name)}
            >
              {model.downloaded ? 'Ready' : 'Download'}
            </button>
          )}
        </div>
      ))}
    </div>
  );
}
