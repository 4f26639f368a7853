// The view preferences each window keeps in its own local storage.
import { isObject } from './checks';
export const KEYS = {
  theme: 'tl-theme',
  pomodoroPosition: 'tl-pomodoro-position',
  transcriberPosition: 'tl-transcriber-position',
  noticePosition: 'tl-notice-position',
  noticeWidth: 'tl-notice-width',
  noticeMode: 'tl-notice-mode',
} as const;

export function getItem(key: string): string | null {
  try {
    return localStorage.getItem(key);
  } catch {
    return null;
  }
}

export function setItem(key: string, value: string): void {
  try {
    localStorage.setItem(key, value);
  } catch {
    /* storage full or disabled: a preference is not worth failing for */
  }
}

export function removeItem(key: string): void {
  try {
    localStorage.removeItem(key);
  } catch {
    /* see setItem */
  }
}

/// A saved {x, y}; null when absent, not JSON or not finite.
export function readPosition(key: string): { x: number; y: number } | null {
  const raw = getItem(key);
  if (raw === null) return null;
  try {
    const v: unknown = JSON.parse(raw);
    if (isObject(v) && typeof v.x === 'number' && typeof v.y === 'number' && Number.isFinite(v.x) && Number.isFinite(v.y))
      return { x: v.x, y: v.y };
  } catch {
    /* fall through */
  }
  return null;
}
