// Small pieces shared by the Goals, Journal, Memory graph and MCP views.
import { useEffect, useRef, useState } from 'preact/hooks';
import { entityType } from '../../../shared/palette';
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

/// A search snippet with the core's ‹b›…‹/b› match markers, as text with <mark> runs.
export function Snippet({ text }: { text: string }) {
  const parts = String(text ?? '').split(/(‹b›[\s\S]*?‹\/b›)/);
  return (
    <span class="snippet">
      {parts.map((p, i) => (p.startsWith('‹b›') && p.endsWith('‹/b›') ? <mark key={i}>{p.slice(3, -4)}</mark> : p))}
    </span>
  );
}

export function hourLabel(hour: number): string {
  return `${String(hour).padStart(2, '0')}:00`;
}

/// Deep-link form of one episode of the journal: {date, episode: {hour, anchor_rank}}.
export interface EpisodeRef { hour: number; anchor_rank: number }
export const episodeKey = (e: EpisodeRef) => `${e.hour}-${e.anchor_rank}`;

export function TypeChip({ type }: { type: string }) {
  const t = entityType(type);
  return (
    <span class="type-chip" style={{ color: t.color, background: t.soft, borderColor: t.color }}>
      {t.label}
    </span>
  );
}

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
