import { useEffect, useRef, useState } from 'react';
import { formatHotkey, hotkeyFromKeyEvent } from '../format.js';

export const HOTKEY_PRESETS = [
  'CommandOrControl+Shift+Space',
  'CommandOrControl+Shift+V',
  'CommandOrControl+Alt+R',
  'F9',
  'F10',
];

const CUSTOM_HOTKEY = '_custom';

const MODEL_CHOICES = [
  ['tiny.en', 'tiny.en (fast)'],
  ['base.en', 'base.en (balanced)'],
  ['small.en', 'small.en (accurate)'],
  ['tiny', 'tiny (multilingual)'],
  ['base', 'base (multilingual)'],
  ['small', 'small (multilingual)'],
  ['medium', 'medium (slow, accurate)'],
];

const LANGUAGE_CHOICES = [
  ['en', 'English'],
  ['auto', 'Auto-detect'],
  ['es', 'Spanish'],
  ['fr', 'French'],
  ['de', 'German'],
  ['ja', 'Japanese'],
  ['zh', 'Chinese'],
];

// The recorder's key handler: Escape gives up, a usable combination is saved at
// once (the reply is not awaited), anything else keeps the recorder waiting.
export function onRecorderKeyDown(event, { save, stop }) {
  event.preventDefault();
  event.stopPropagation();
  if (event.key === 'Escape') {
    stop();
    return;
  }
  const hotkey = hotkeyFromKeyEvent(event);
  if (!hotkey) return;
  save(hotkey);
  stop();
}

function Toggle({ checked, onChange, label }) {
  return (
    <label className="toggle">
      <input type="checkbox" aria-label={label} checked={checked} onChange={(e) => onChange(e.target.checked)} />
      <span className="toggle-slider" />
    </label>
  );
}

function Row({ label, children }) {
  return (
    <div className="setting-row">
      <span>{label}</span>
      {children}
    </div>
  );
}

function Select({ label, value, choices, onChange, disabled = () => false }) {
  return (
    <select className="setting-select" aria-label={label} value={value} onChange={(e) => onChange(e.target.value)}>
      {choices.map(([choice, text]) => (
        <option key={choice} value={choice} disabled={disabled(choice)}>
          {text}
        </option>
      ))}
    </select>
  );
}

function HotkeyRecorder({ onSave, onStop }) {
  const box = useRef(null);
  useEffect(() => {
    box.current?.focus();
  }, []);
  return (
    <div
      ref={box}
      className="hotkey-recorder"
      tabIndex={0}
      onBlur={onStop}
      onKeyDown={(event) => onRecorderKeyDown(event, { save: onSave, stop: onStop })}
    >
      Press keys...
    </div>
  );
}

export default function GeneralTab({ settings, capabilities, autostart, onSetting, onModel, onAutostart }) {
  const [recording, setRecording] = useState(false);

  const presets = HOTKEY_PRESETS.map((hotkey) => [hotkey, formatHotkey(hotkey)]);
  const isPreset = HOTKEY_PRESETS.includes(settings.hotkey);
  const hotkeyChoices = isPreset ? presets : [...presets, [CUSTOM_HOTKEY, formatHotkey(settings.hotkey)]];
  const autoPaste = settings.outputMode === 'autoPaste';

  return (
    <div className="settings-list">
      <Row label="Model">
        <Select label="Model" value={settings.model} choices={MODEL_CHOICES} onChange={onModel} />
      </Row>
      <Row label="Hotkey">
        <div className="hotkey-control">
          {recording ? (
            <HotkeyRecorder onSave={(hotkey) => onSetting('hotkey', hotkey)} onStop={() => setRecording(false)} />
          ) : (
            <>
              <Select
                label="Hotkey"
                value={isPreset ? settings.hotkey : CUSTOM_HOTKEY}
                choices={hotkeyChoices}
                onChange={(value) => value !== CUSTOM_HOTKEY && onSetting('hotkey', value)}
              />
              <button
                type="button"
                className="hotkey-record-btn"
                title="Record custom hotkey"
                onClick={() => setRecording(true)}
              >
                ...
              </button>
            </>
          )}
        </div>
      </Row>
      <Row label="Language">
        <Select
          label="Language"
          value={settings.language}
          choices={LANGUAGE_CHOICES}
          onChange={(value) => onSetting('language', value)}
        />
      </Row>
      <Row label="Output">
        <Select
          label="Output"
          value={settings.outputMode}
          choices={[
            ['autoPaste', 'Auto-paste'],
            ['clipboardOnly', 'Clipboard only'],
          ]}
          disabled={(choice) => choice === 'autoPaste' && !capabilities.supportsAutoPaste}
          onChange={(value) => onSetting('outputMode', value)}
        />
      </Row>
      {autoPaste && (
        <>
          <Row label="Restore clipboard">
            <Toggle
              label="Restore clipboard"
              checked={settings.restoreClipboard === true}
              onChange={(value) => onSetting('restoreClipboard', value)}
            />
          </Row>
          <p className="settings-hint">
            {settings.restoreClipboard
              ? 'Your previous clipboard contents will be restored after pasting.'
              : 'Transcription stays in your clipboard as a backup after pasting.'}
          </p>
        </>
      )}
      <Row label="Notifications">
        <Toggle
          label="Notifications"
          checked={settings.showNotification}
          onChange={(value) => onSetting('showNotification', value)}
        />
      </Row>
      <Row label="Launch at startup">
        <Toggle label="Launch at startup" checked={autostart} onChange={onAutostart} />
      </Row>
    </div>
  );
}
