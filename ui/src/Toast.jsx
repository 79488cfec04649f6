import { useLayoutEffect, useRef } from 'react';

// Text styles from the roomiest to the tightest. The toast keeps the first one
// that shows the whole message; the last one ends what still does not fit
// with an ellipsis, and the title holds the whole message.
const FITS = ['regular', 'small', 'tight'];

const showsAll = (el) => el.scrollHeight <= el.clientHeight && el.scrollWidth <= el.clientWidth;

// The toast lies over the pill's left part, beside the record button; the
// pill window is too small for it anywhere else.
export default function Toast({ text }) {
  const textRef = useRef(null);

  // Measured before the browser paints, so no message ever shows cut first.
  useLayoutEffect(() => {
    const el = textRef.current;
    for (const fit of FITS) {
      el.dataset.fit = fit;
      if (showsAll(el)) break;
    }
  }, [text]);

  return (
    <div className="app-toast" title={text} data-tamberlyn-drag-region="">
      <span className="app-toast-text" ref={textRef} data-tamberlyn-drag-region="">
        {text}
      </span>
    </div>
  );
}
