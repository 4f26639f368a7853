// The width an element has to offer, kept current while it resizes, so a chart can fill it.
import { useEffect, useState } from 'preact/hooks';

/// A ref callback for the element, and its content width in pixels (0 until it is measured).
export function useWidth(): [(el: HTMLElement | null) => void, number] {
  const [el, setEl] = useState<HTMLElement | null>(null);
  const [width, setWidth] = useState(0);
  useEffect(() => {
    if (!el) return;
    const measure = () => setWidth(Math.floor(el.clientWidth));
    measure();
    const ro = new ResizeObserver(measure);
    ro.observe(el);
    return () => ro.disconnect();
  }, [el]);
  return [setEl, width];
}
