// The calling window through the shell's window operations (logical pixels at this seam).
// Every operation is optional: outside the shell, or when the shell refuses, nothing happens.
import { api, listen } from './bridge';
import { getItem, readPosition, removeItem, setItem } from './storage';

export interface Point {
  x: number;
  y: number;
}
export interface Size {
  width: number;
  height: number;
}
export interface Monitor {
  position: Point;
  size: Size;
  scaleFactor: number;
}

type Op = (...args: unknown[]) => Promise<unknown>;

function ops(): Partial<Record<string, Op>> | null {
  const w = api()?.shell?.window;
  return w && typeof w === 'object' ? w : null;
}

// What the shell answers is checked by each caller (the shell is outside this page's types).
async function op<T>(name: string, ...args: unknown[]): Promise<T | null> {
  const f = ops()?.[name];
  if (typeof f !== 'function') return null;
  try {
    return ((await f(...args)) ?? null) as T | null;
  } catch {
    return null;
  }
}

export const startDragging = () => op<void>('startDragging');
export const startResizeDragging = (edge: string) => op<void>('startResizeDragging', edge);
export const setSize = (s: Size) => op<void>('setSize', s);
export const setPosition = (p: Point) => op<void>('setPosition', p);
export const setIgnoreCursorEvents = (on: boolean) => op<void>('setIgnoreCursorEvents', on);

async function scale(): Promise<number> {
  const f = await op<number>('scaleFactor');
  return f && Number.isFinite(f) && f > 0 ? f : 1;
}

/// Outer position in logical pixels.
export async function outerPosition(): Promise<Point | null> {
  const p = await op<Point>('outerPosition');
  if (!p) return null;
  const f = await scale();
  return { x: p.x / f, y: p.y / f };
}

/// Outer size in logical pixels.
export async function outerSize(): Promise<Size | null> {
  const s = await op<Size>('outerSize');
  if (!s) return null;
  const f = await scale();
  return { width: s.width / f, height: s.height / f };
}

function logical(m: Monitor): Monitor {
  const f = m.scaleFactor > 0 ? m.scaleFactor : 1;
  return {
    position: { x: m.position.x / f, y: m.position.y / f },
    size: { width: m.size.width / f, height: m.size.height / f },
    scaleFactor: f,
  };
}

export async function currentMonitor(): Promise<Monitor | null> {
  const m = await op<Monitor>('currentMonitor');
  return m ? logical(m) : null;
}

export async function monitors(): Promise<Monitor[]> {
  const ms = await op<Monitor[]>('availableMonitors');
  return Array.isArray(ms) ? ms.map(logical) : [];
}

/// Calls `handler` once the window has been still for `quietMs` after a move (or resize).
export function onSettled(events: string[], quietMs: number, handler: () => void): () => void {
  let timer: ReturnType<typeof setTimeout> | undefined;
  const releases: Array<() => void> = [];
  let gone = false;
  for (const ev of events) {
    void listen(ev, () => {
      clearTimeout(timer);
      timer = setTimeout(handler, quietMs);
    }).then((r) => (gone ? r() : releases.push(r)));
  }
  return () => {
    gone = true;
    clearTimeout(timer);
    releases.forEach((r) => r());
  };
}

export const WINDOW_MOVED = 'window-moved';
export const WINDOW_RESIZED = 'window-resized';

/// Saves the window's position under `key` 250 ms after the last move.
export function persistPosition(key: string): () => void {
  return onSettled([WINDOW_MOVED], 250, async () => {
    const p = await outerPosition();
    if (p) setItem(key, JSON.stringify({ x: Math.round(p.x), y: Math.round(p.y) }));
  });
}

/// Moves the window to its saved position when `fits` accepts it on some connected monitor;
/// otherwise the saved value is dropped (when `dropInvalid`) and the window stays where it is.
export async function restorePosition(key: string, fits: (p: Point, m: Monitor) => boolean, dropInvalid: boolean): Promise<boolean> {
  if (!ops()) return false;
  const p = readPosition(key);
  const ms = await monitors();
  if (p && ms.some((m) => fits(p, m))) {
    await setPosition(p);
    return true;
  }
  if (dropInvalid && getItem(key) !== null && (p === null || ms.length > 0)) removeItem(key);
  return false;
}

export const insideMonitor = (p: Point, m: Monitor) =>
  p.x >= m.position.x && p.y >= m.position.y && p.x < m.position.x + m.size.width && p.y < m.position.y + m.size.height;

/// Sets the height, keeping the bottom edge where it was (the window grows upwards).
export async function setHeightKeepBottom(height: number): Promise<void> {
  const [pos, size] = await Promise.all([outerPosition(), outerSize()]);
  if (!pos || !size) {
    await setSize({ width: size?.width ?? window.innerWidth, height });
    return;
  }
  if (Math.abs(size.height - height) < 1) return;
  await setSize({ width: size.width, height });
  await setPosition({ x: pos.x, y: pos.y + size.height - height });
}
