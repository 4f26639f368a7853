// The colour scheme of every window: the preference kept in "tl-theme" ("light", "dark" or
// "system"), shown before the first paint by each page's inline script and from then on here.
// A change made in one window reaches the others as the event `theme-changed`.
import { useEffect, useState } from 'preact/hooks';
import { api, listen } from './bridge';
import { getItem, KEYS, setItem } from './storage';

export type ThemePref = 'light' | 'dark' | 'system';
export type Theme = 'light' | 'dark';

export const THEME_EVENT = 'theme-changed';

export const isThemePref = (v: unknown): v is ThemePref => v === 'light' || v === 'dark' || v === 'system';

/// The stored preference; "system" when none (or an unknown one) is stored.
export function storedThemePref(): ThemePref {
  const v = getItem(KEYS.theme);
  return isThemePref(v) ? v : 'system';
}

const systemQuery = (): MediaQueryList | null =>
  typeof window.matchMedia === 'function' ? matchMedia('(prefers-color-scheme: dark)') : null;

/// What a preference shows now: "system" follows the system's dark-mode setting.
export function resolveTheme(pref: ThemePref): Theme {
  if (pref !== 'system') return pref;
  return systemQuery()?.matches ? 'dark' : 'light';
}

const watchers = new Set<(pref: ThemePref) => void>();

function show(pref: ThemePref): void {
  document.documentElement.setAttribute('data-theme', resolveTheme(pref));
  watchers.forEach((f) => f(pref));
}

/// Saves the preference, shows it in this window and tells the other windows.
export function setThemePref(pref: ThemePref): void {
  setItem(KEYS.theme, pref);
  show(pref);
  void api()
    ?.emit?.(THEME_EVENT, pref)
    .catch(() => {});
}

/// Keeps this window on the preference: changes announced by another window, and under
/// "system" the system's own switch. Called once by each page at start.
export function followTheme(): void {
  void listen(THEME_EVENT, (p) => {
    if (!isThemePref(p)) return;
    setItem(KEYS.theme, p);
    show(p);
  });
  systemQuery()?.addEventListener('change', () => {
    if (storedThemePref() === 'system') show('system');
  });
}

/// The current preference, kept up to date for the controls that show it.
export function useThemePref(): ThemePref {
  const [pref, setPref] = useState(storedThemePref);
  useEffect(() => {
    watchers.add(setPref);
    return () => void watchers.delete(setPref);
  }, []);
  return pref;
}
