// A page of many text boxes scrolls under the pointer: the wheel over a box that has no focus
// moves the page, and the box itself scrolls only once it is focused.
import type { RefObject } from 'preact';
import { useEffect } from 'preact/hooks';

const LINE_PX = 16;

function scroller(from: Element): Element {
  for (let e = from.parentElement; e; e = e.parentElement) {
    const o = getComputedStyle(e).overflowY;
    if ((o === 'auto' || o === 'scroll') && e.scrollHeight > e.clientHeight) return e;
  }
  return document.scrollingElement ?? document.documentElement;
}

export function usePageWheel(root: RefObject<HTMLElement>): void {
  useEffect(() => {
    const el = root.current;
    if (!el) return;
    const onWheel = (e: WheelEvent) => {
      const box = e.target instanceof Element ? e.target.closest('textarea') : null;
      if (!box || box === document.activeElement || e.ctrlKey) return;
      e.preventDefault();
      const target = scroller(box);
      const unit =
        e.deltaMode === WheelEvent.DOM_DELTA_LINE ? LINE_PX : e.deltaMode === WheelEvent.DOM_DELTA_PAGE ? target.clientHeight : 1;
      target.scrollBy({ left: e.deltaX * unit, top: e.deltaY * unit });
    };
    el.addEventListener('wheel', onWheel, { passive: false });
    return () => el.removeEventListener('wheel', onWheel);
  }, []);
}
