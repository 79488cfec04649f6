import { useEffect, useRef, useState } from 'react';
import { api, errorText, eventSubscriptions } from '../bridge.js';

// How the core's error status begins when a download fails; only one download
// runs at a time, so such a status ends whichever download the panel shows.
// The core's download tests read the same file, so a failure text of the core
// that this list would miss fails them.
import DOWNLOAD_FAILURES from '../download-failures.json';

const DOWNLOADED = /^Model '(.+)' downloaded\.$/;

// Download state lives in the panel so that a download keeps running, and its
// bar keeps growing, while the user looks at another tab. A download that
// another control window started (this one may have opened since) shows the
// same way, from the core's progress events, and ends with the core's status.
export function useModelDownloads({ setModels, setError, setSuccess, clearMessages }) {
  const [downloading, setDownloading] = useState(null);
  const [progress, setProgress] = useState(0);
  // The model whose download this panel asked for, while the call runs; that
  // call's reply, not the events, ends it here.
  const started = useRef(null);

  const refreshModels = async () => {
    setModels(await api.getModels());
  };

  useEffect(() => {
    const subscriptions = eventSubscriptions();
    const keep = subscriptions.keep;
    const stopShowing = (name) => setDownloading((current) => (current === name ? null : current));

    // The bar goes only once the list shows the file: the last chunk's 100
    // comes before the file has its final name.
    const listAfterEnd = async (name) => {
      try {
        const models = await api.getModels();
        if (!subscriptions.active) return;
        setModels(models);
        if (models.some((model) => model.name === name && model.downloaded)) stopShowing(name);
      } catch (err) {
        if (subscriptions.active) setError(errorText(err));
      }
    };

    keep(
      api.onModelDownloadProgress(({ model, progress: value }) => {
        if (started.current !== null && started.current !== model) return;
        setProgress(value);
        if (started.current !== null) return;
        setDownloading(model);
        if (value >= 100) listAfterEnd(model);
      }),
    );
    keep(
      api.onAppStatus(({ state, message }) => {
        if (started.current !== null) return;
        const downloaded = state === 'idle' && DOWNLOADED.exec(message);
        if (downloaded) listAfterEnd(downloaded[1]);
        else if (state === 'error' && DOWNLOAD_FAILURES.some((start) => message.startsWith(start))) {
          setDownloading(null);
        }
      }),
    );
    return () => {
      subscriptions.stop();
    };
  }, [setModels, setError]);

  const startDownload = async (name) => {
    started.current = name;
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
      started.current = null;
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
