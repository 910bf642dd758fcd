import { useLayoutEffect, useRef } from 'react';

/**
 * While `hold` is true, the element keeps at least the height it had when `hold` turned true. A
 * search that narrows a long list leaves the page as tall as it was until it is cleared: the page
 * keeps its scroll position, the box being typed into stays under the eyes, and the lists above it
 * do not scroll new rows in (which would cost every key a render of them).
 */
export function useHeldHeight<T extends HTMLElement>(hold: boolean) {
  const ref = useRef<T>(null);
  useLayoutEffect(() => {
    const el = ref.current;
    if (el === null) return;
    el.style.minHeight = hold ? `${el.offsetHeight}px` : '';
  }, [hold]);
  return ref;
}
