// The notice window's place and size: its saved position (reused only on a connected monitor),
// its saved width, a height that follows the content without reaching below the monitor, and the
// grip that widens it.
import { useEffect } from 'preact/hooks';
import { inShell } from '../../shared/bridge';
import { getItem, KEYS, setItem } from '../../shared/storage';
import {
  currentMonitor,
  outerPosition,
  outerSize,
  persistPosition,
  restorePosition,
  setPosition,
  setSize,
  startResizeDragging,
} from '../../shared/win';

const BOTTOM_GAP = 12;

/// A saved position is reused only when some monitor holds it within 40 px of its edges.
export const noticeFits = (
  p: { x: number; y: number },
  m: { position: { x: number; y: number }; size: { width: number; height: number } },
) =>
  p.x >= m.position.x - 40 &&
  p.x <= m.position.x + m.size.width - 40 &&
  p.y >= m.position.y - 40 &&
  p.y <= m.position.y + m.size.height - 40;

export function useNoticeWindow(root: { current: HTMLElement | null }) {
  useEffect(() => {
    if (!inShell()) return;
    void restorePosition(KEYS.noticePosition, noticeFits, true);
    const w = Number(getItem(KEYS.noticeWidth));
    if (Number.isFinite(w) && w >= 200) void outerSize().then((s) => s && setSize({ width: w, height: s.height }));
    return persistPosition(KEYS.noticePosition);
  }, []);

  useEffect(() => {
    const el = root.current;
    if (!el || !inShell()) return;
    let last = 0;
    const ro = new ResizeObserver(async () => {
      const h = Math.ceil(el.scrollHeight);
      if (Math.abs(h - last) < 2) return;
      last = h;
      const [size, pos, mon] = await Promise.all([outerSize(), outerPosition(), currentMonitor()]);
      await setSize({ width: size?.width ?? window.innerWidth, height: h });
      if (pos && mon) {
        const bottom = mon.position.y + mon.size.height - BOTTOM_GAP;
        if (pos.y + h > bottom) await setPosition({ x: pos.x, y: Math.max(mon.position.y, bottom - h) });
      }
    });
    ro.observe(el);
    return () => ro.disconnect();
  }, []);
}

/// Starts widening the window from its right edge; the width is saved when the mouse is released.
export function startWidening(e: MouseEvent): void {
  e.preventDefault();
  void startResizeDragging('East');
  const save = async () => {
    window.removeEventListener('mouseup', save);
    const s = await outerSize();
    if (s) setItem(KEYS.noticeWidth, String(Math.round(s.width)));
  };
  window.addEventListener('mouseup', save);
}
