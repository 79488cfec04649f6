import { useEffect, useRef, useState } from 'react';
import { api, errorText } from '../bridge.js';
import { formatDuration, formatTimestamp } from '../format.js';

export const COPIED_MS = 1500;

const EMPTY_STATS = { totalEntries: 0, totalWords: 0, totalSpeakingSecs: 0, avgWpm: 0 };

// History state lives in the panel; it is fetched afresh every time the tab
// becomes current, never while it stays open.
export function useHistory({ active, setError, setSuccess, clearMessages }) {
  const [entries, setEntries] = useState([]);
  const [stats, setStats] = useState(null);
  const [loading, setLoading] = useState(false);
  const [copied, setCopied] = useState(null);
  const [confirming, setConfirming] = useState(false);
  const timers = useRef(new Set());

  useEffect(() => {
    const pending = timers.current;
    return () => pending.forEach(clearTimeout);
  }, []);

  useEffect(() => {
    if (!active) return;
    let shown = true;
    setLoading(true);
    setError(null);
    Promise.all([api.getHistory(), api.getHistoryStats()])
      .then(([list, totals]) => {
        if (!shown) return;
        setEntries(list);
        setStats(totals);
      })
      .catch((err) => shown && setError(errorText(err)))
      .finally(() => shown && setLoading(false));
    return () => {
      shown = false;
    };
  }, [active, setError]);

  // Each copy has its own timer, and a timer clears the mark whichever entry
  // carries it by then.
  const copyHistoryEntry = async (text, position) => {
    setError(null);
    try {
      await api.copyHistoryText(text);
    } catch {
      return;
    }
    setCopied(position);
    const timer = setTimeout(() => {
      timers.current.delete(timer);
      setCopied(null);
    }, COPIED_MS);
    timers.current.add(timer);
  };

  const clearHistoryConfirmed = async () => {
    if (!confirming) {
      setConfirming(true);
      return;
    }
    setConfirming(false);
    clearMessages();
    try {
      await api.clearHistory();
      setEntries([]);
      setStats(EMPTY_STATS);
      setSuccess('History cleared.');
    } catch (err) {
      setError(errorText(err));
    }
  };

  const cancelClear = () => setConfirming(false);

  return { entries, stats, loading, copied, confirming, copyHistoryEntry, clearHistoryConfirmed, cancelClear };
}

function Stat({ value, label }) {
  return (
    <div className="history-stat">
      <span className="history-stat-value">{value}</span>
      <span className="history-stat-label">{label}</span>
    </div>
  );
}

export default function HistoryTab({
  entries,
  stats,
  loading,
  copied,
  confirming,
  copyHistoryEntry,
  clearHistoryConfirmed,
  cancelClear,
}) {
  if (loading) {
    return (
      <div className="history-tab">
        <p className="history-empty">Loading history...</p>
      </div>
    );
  }
  if (entries.length === 0) {
    return (
      <div className="history-tab">
        <p className="history-empty">No transcriptions yet. Start dictating to build your history.</p>
      </div>
    );
  }
  const newestFirst = [...entries].reverse();
  return (
    <div className="history-tab">
      {stats && stats.totalEntries > 0 && (
        <div className="history-stats">
          <Stat value={stats.totalWords.toLocaleString()} label="words" />
          <Stat value={formatDuration(stats.totalSpeakingSecs)} label="speaking" />
          <Stat value={Math.round(stats.avgWpm)} label="avg WPM" />
          <Stat value={stats.totalEntries} label="entries" />
        </div>
      )}
      <div className="history-list">
        {newestFirst.map((entry, position) => (
          <div className="history-item" key={`${entry.timestamp}-${position}`}>
            <div className="history-item-header">
              <span className="history-item-time">{formatTimestamp(entry.timestamp)}</span>
              <span className="history-item-meta">
                {entry.wordCount} words · {formatDuration(entry.recordingDuration)}
              </span>
            </div>
            <p className="history-item-text">{entry.text}</p>
            <button
              type="button"
              className={copied === position ? 'history-copy-btn copied' : 'history-copy-btn'}
              onClick={() => copyHistoryEntry(entry.text, position)}
            >
              {copied === position ? 'Copied' : 'Copy'}
            </button>
          </div>
        ))}
      </div>
      <button
        type="button"
        className={confirming ? 'history-clear-btn confirming' : 'history-clear-btn'}
        onClick={clearHistoryConfirmed}
        onBlur={cancelClear}
      >
        {confirming ? 'Confirm Clear?' : 'Clear History'}
      </button>
    </div>
  );
}
