// The pill's icons, drawn in a 24 x 24 box in the current text colour.

const outline = { fill: 'none', stroke: 'currentColor', strokeLinecap: 'round', strokeLinejoin: 'round' };

export function MicIcon() {
  return (
    <svg width="16" height="16" viewBox="0 0 24 24" {...outline} strokeWidth="2" aria-hidden="true">
      <rect x="9" y="1" width="6" height="13" rx="3" />
      <path d="M5 10a7 7 0 0 0 14 0" />
      <line x1="12" y1="17" x2="12" y2="22" />
    </svg>
  );
}

export function StopIcon() {
  return (
    <svg width="14" height="14" viewBox="0 0 24 24" fill="currentColor" aria-hidden="true">
      <rect x="4" y="4" width="16" height="16" rx="3" />
    </svg>
  );
}

export function SpinnerIcon() {
  return (
    <svg
      className="spinner"
      width="16"
      height="16"
      viewBox="0 0 24 24"
      fill="none"
      stroke="currentColor"
      strokeWidth="2.5"
      strokeLinecap="round"
      aria-hidden="true"
    >
      <path d="M12 2a10 10 0 0 1 10 10" />
    </svg>
  );
}

// Eight teeth between radius 7.6 and 10 around the centre (12, 12).
const GEAR_OUTLINE =
  'M19.42 10.37L21.92 10.75L21.92 13.25L19.42 13.63L18.4 16.1L19.9 18.13L18.13 19.9L16.1 18.4' +
  'L13.63 19.42L13.25 21.92L10.75 21.92L10.37 19.42L7.9 18.4L5.87 19.9L4.1 18.13L5.6 16.1' +
  'L4.58 13.63L2.08 13.25L2.08 10.75L4.58 10.37L5.6 7.9L4.1 5.87L5.87 4.1L7.9 5.6L10.37 4.58' +
  'L10.75 2.08L13.25 2.08L13.63 4.58L16.1 5.6L18.13 4.1L19.9 5.87L18.4 7.9Z';

export function GearIcon() {
  return (
    <svg width="12" height="12" viewBox="0 0 24 24" {...outline} strokeWidth="2" aria-hidden="true">
      <path d={GEAR_OUTLINE} />
      <circle cx="12" cy="12" r="3" />
    </svg>
  );
}
