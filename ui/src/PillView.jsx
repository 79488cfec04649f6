import { api } from './bridge.js';
import { METER_BARS, meterBarLit } from './format.js';
import { GearIcon, MicIcon, SpinnerIcon, StopIcon } from './icons.jsx';

const RECORD_BUTTON = {
  idle: { title: 'Start recording', Icon: MicIcon },
  recording: { title: 'Stop recording', Icon: StopIcon },
  transcribing: { title: 'Transcribing...', Icon: SpinnerIcon },
};

// Everything but the two buttons carries the drag marker, so the frameless
// window moves wherever the bar is grabbed.
export default function PillView({ status, audioLevel, onToggle }) {
  const button = RECORD_BUTTON[status] ?? RECORD_BUTTON.idle;
  const { Icon } = button;
  const openControl = () => {
    api.openControl().catch(() => {});
  };
  return (
    <div className={`pill pill--${status}`} data-tamberlyn-drag-region="">
      <button type="button" className="pill-gear" title="Tamberlyn Control" onClick={openControl}>
        <GearIcon />
      </button>
      <div className="pill-meter" data-tamberlyn-drag-region="">
        {Array.from({ length: METER_BARS }, (_, i) => (
          <div
            key={i}
            className={meterBarLit(i, status, audioLevel) ? 'pill-meter-bar active' : 'pill-meter-bar'}
            style={{ height: `${40 + 10 * i}%`, animationDelay: `${50 * i}ms` }}
            data-tamberlyn-drag-region=""
          />
        ))}
      </div>
      <button
        type="button"
        className={`pill-btn pill-btn--${status}`}
        title={button.title}
        disabled={status === 'transcribing'}
        onClick={onToggle}
      >
        <span className="pill-btn-icon">
          <Icon />
        </span>
      </button>
      <div className={`pill-status-dot pill-status-dot--${status}`} data-tamberlyn-drag-region="" />
    </div>
  );
}
