import { useLayoutEffect, useRef } from 'react';

// Text styles from the roomiest to the tightest: the toast keeps the first
// that shows the whole message. A message too long for all of them is cut with
// an ellipsis in the small style, easier to read than the tight one, and the
// title holds the whole message.
const FITS = ['regular', 'small', 'tight'];
const CUT = 'small';

const showsAll = (el) => el.scrollHeight <= el.clientHeight && el.scrollWidth <= el.clientWidth;

// The toast lies over the pill's left part, beside the record button; the
// pill window is too small for it anywhere else.
export default function Toast({ text }) {
  const textRef = useRef(null);

  // Measured before the browser paints, so no message ever shows cut first.
  useLayoutEffect(() => {
    const el = textRef.current;
    const fits = FITS.find((fit) => {
      el.dataset.fit = fit;
      return showsAll(el);
    });
    el.dataset.fit = fits ?? CUT;
  }, [text]);

  return (
    <div className="app-toast" title={text} data-tamberlyn-drag-region="">
      <span className="app-toast-text" ref={textRef} data-tamberlyn-drag-region="">
        {text}
      </span>
    </div>
  );
}
