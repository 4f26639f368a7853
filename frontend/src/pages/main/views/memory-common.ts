// Small pieces shared by the Goals, Journal, Memory graph and MCP views.
import { useEffect, useRef, useState } from 'preact/hooks';
import './memory-common.css';

/// A button label that switches to `done` for `ms` after `flash()`.
export function useDoneLabel(ms = 1400): [boolean, () => void] {
  const [on, setOn] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(() => () => void (timer.current && clearTimeout(timer.current)), []);
  const flash = () => {
    if (timer.current) clearTimeout(timer.current);
    setOn(true);
    timer.current = setTimeout(() => setOn(false), ms);
  };
  return [on, flash];
}

/// Whether a search text has anything to search for: a text of symbols only is never sent.
export function hasWordChar(text: string): boolean {
  return /[\p{L}\p{N}]/u.test(text);
}

/// Deep-link form of one episode of the journal: {date, episode: {hour, anchor_rank}}.
export interface EpisodeRef {
  hour: number;
  anchor_rank: number;
}
export const episodeKey = (e: EpisodeRef) => `${e.hour}-${e.anchor_rank}`;

/// Ctrl+K (or the Super key) focuses `ref`.
export function useSearchShortcut(ref: { current: HTMLInputElement | null }) {
  useEffect(() => {
    const h = (e: KeyboardEvent) => {
      if ((e.ctrlKey || e.metaKey) && !e.altKey && !e.shiftKey && e.key.toLowerCase() === 'k') {
        e.preventDefault();
        ref.current?.focus();
        ref.current?.select();
      }
    };
    window.addEventListener('keydown', h);
    return () => window.removeEventListener('keydown', h);
  }, []);
}

export function useDebounced<T>(value: T, ms: number): T {
  const [v, set] = useState(value);
  useEffect(() => {
    const t = setTimeout(() => set(value), ms);
    return () => clearTimeout(t);
  }, [value]);
  return v;
}
