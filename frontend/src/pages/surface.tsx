import { render } from 'preact';
import { useEffect, useMemo, useRef, useState } from 'preact/hooks';
import { call, errorText, inShell } from '../shared/bridge';
import { finiteOrNull, isObject } from '../shared/checks';
import { useEvent } from '../shared/hooks';
import { entityType } from '../shared/palette';
import { relativeTime } from '../shared/dates';
import { onSettled, WINDOW_MOVED, WINDOW_RESIZED } from '../shared/win';
import { BOTTOM_MARGIN_PX, Pin, PinQueue } from './surface-queue';
import '../shared/base.css';
import './surface.css';
import { followTheme } from '../shared/theme';

interface Settings {
  enabled: boolean;
  audio_enabled: boolean;
  audio_source: string;
  known_only: boolean;
}
const DEFAULTS: Settings = { enabled: false, audio_enabled: false, audio_source: 'remote', known_only: true };
const PIN_LIFETIME_MS = 12_000;
/// How long a surface switched on without pins says so; the first pin ends it sooner.
export const EMPTY_NOTE_MS = 6000;
const SOURCE_LABEL: Record<string, string> = { you: 'mic', remote: 'system', both: 'mic + system' };

// Settings arrive from the command and from the `surface-state-changed` event alike.
function mergeSettings(base: Settings, v: unknown): Settings {
  if (!isObject(v)) return base;
  return {
    enabled: typeof v.enabled === 'boolean' ? v.enabled : base.enabled,
    audio_enabled: typeof v.audio_enabled === 'boolean' ? v.audio_enabled : base.audio_enabled,
    audio_source: typeof v.audio_source === 'string' ? v.audio_source : base.audio_source,
    known_only: typeof v.known_only === 'boolean' ? v.known_only : base.known_only,
  };
}

interface Shown {
  id: number;
  pin: Pin;
  leaving: boolean;
}

type Rect = { x: number; y: number; width: number; height: number };
const sameRects = (a: Rect[], b: Rect[]) =>
  a.length === b.length && a.every((r, i) => r.x === b[i].x && r.y === b[i].y && r.width === b[i].width && r.height === b[i].height);

function Surface() {
  const [settings, setSettings] = useState<Settings>(DEFAULTS);
  const [shown, setShown] = useState<Shown[]>([]);
  const [open, setOpen] = useState<number | null>(null);
  const [pipeline, setPipeline] = useState<string>('');
  const [error, setError] = useState<string | null>(null);
  // Switched on and nothing pinned yet: without a word the surface looks like it did nothing.
  const [emptyNote, setEmptyNote] = useState(false);
  const settingsRef = useRef(settings);
  settingsRef.current = settings;
  const strip = useRef<HTMLDivElement>(null);
  const nextId = useRef(1);

  const queue = useMemo(
    () =>
      new PinQueue(
        (pin) => {
          setEmptyNote(false);
          const id = nextId.current++;
          setShown((l) => [...l, { id, pin, leaving: false }]);
          setTimeout(() => setShown((l) => l.map((s) => (s.id === id ? { ...s, leaving: true } : s))), PIN_LIFETIME_MS);
          setTimeout(() => setShown((l) => l.filter((s) => s.id !== id)), PIN_LIFETIME_MS + 400);
        },
        () => {
          const el = strip.current?.lastElementChild as HTMLElement | null;
          return !!el && el.getBoundingClientRect().bottom > window.innerHeight - BOTTOM_MARGIN_PX;
        },
      ),
    [],
  );

  useEffect(() => {
    call('get_surface_settings').then(
      (s) => setSettings((b) => mergeSettings(b, s)),
      (e) => setError(errorText(e)),
    );
    const stopSettled = onSettled([WINDOW_MOVED, WINDOW_RESIZED], 500, () => void call('surface_reconfigure_window').catch(() => {}));
    return () => {
      stopSettled();
      queue.stop();
    };
  }, []);

  // Report the clickable areas (pins and an open card) whenever they change, one report at a time.
  useEffect(() => {
    if (!inShell()) return;
    let last: Rect[] = [];
    let inFlight = false;
    const measure = () => {
      if (inFlight) return;
      const rects: Rect[] = Array.from(document.querySelectorAll<HTMLElement>('[data-interactive]')).map((el) => {
        const r = el.getBoundingClientRect();
        return { x: Math.round(r.x), y: Math.round(r.y), width: Math.round(r.width), height: Math.round(r.height) };
      });
      if (sameRects(rects, last)) return;
      inFlight = true;
      call('surface_set_interactive_rects', { rects })
        .then(
          () => (last = rects),
          () => {},
        )
        .finally(() => (inFlight = false));
    };
    const t = setInterval(measure, 50);
    const stop = () => void call('surface_set_interactive_rects', { rects: [] }).catch(() => {});
    window.addEventListener('pagehide', stop);
    return () => {
      clearInterval(t);
      window.removeEventListener('pagehide', stop);
      stop();
    };
  }, []);

  const accept = (p: Pin) => !settingsRef.current.known_only || !!p.match?.found;

  // Each time the surface comes on with no pin shown, it says so for a while.
  const shownCount = useRef(0);
  shownCount.current = shown.length;
  useEffect(() => {
    if (!settings.enabled || shownCount.current > 0) return setEmptyNote(false);
    setEmptyNote(true);
    const t = setTimeout(() => setEmptyNote(false), EMPTY_NOTE_MS);
    return () => clearTimeout(t);
  }, [settings.enabled]);

  useEvent('surface-state-changed', (s) => setSettings((b) => mergeSettings(b, s)));
  useEvent('surface_cursor_hover', (p) => queue.setHovered(isObject(p) && !!p.hovered));
  useEvent('pipeline-status', (p) => isObject(p) && typeof p.status === 'string' && p.status !== 'language' && setPipeline(p.status));
  useEvent('pin_entity', (p) => {
    if (!isObject(p) || typeof p.text !== 'string' || !p.text.trim()) return;
    const pin = p as unknown as Pin;
    if (accept(pin)) queue.push(pin);
  });
  useEvent('ner-entities', (p) => {
    if (!settingsRef.current.audio_enabled || !isObject(p) || !Array.isArray(p.entities)) return;
    const speaker = p.speaker === 'you' ? 'you' : 'remote';
    for (const e of p.entities as unknown[]) {
      if (!isObject(e) || typeof e.text !== 'string' || !e.text.trim()) continue;
      const pin: Pin = {
        text: e.text,
        class: typeof e.class === 'string' ? e.class : 'concept',
        p: finiteOrNull(e.p),
        match: isObject(e.match) ? (e.match as Pin['match']) : null,
        speaker,
      };
      if (accept(pin)) queue.pushAudio(pin);
    }
  });

  const current = shown.find((s) => s.id === open);
  return (
    <div class="surface">
      {settings.audio_enabled && pipeline === 'running' && (
        <div class="recording" data-interactive>
          ● {SOURCE_LABEL[settings.audio_source] ?? settings.audio_source}
        </div>
      )}
      {error && (
        <div class="error" data-interactive>
          {error}
        </div>
      )}
      {emptyNote && (
        <div class="card empty-note" data-interactive data-testid="surface-empty">
          <strong>Surface is on · no pins yet</strong>
          <span class="muted">Names on your screen{settings.known_only ? ' that your memory knows' : ''} appear here as pins.</span>
        </div>
      )}
      <div class="strip" ref={strip} data-testid="strip">
        {shown.map((s) => {
          const t = entityType(s.pin.class);
          return (
            <button
              key={s.id}
              data-interactive
              class={`pin${s.leaving ? ' leaving' : ''}`}
              style={{ borderLeftColor: t.color }}
              onClick={() => setOpen(open === s.id ? null : s.id)}
            >
              <span class="pin-type" style={{ color: t.color }}>
                {t.label}
              </span>
              <span class="pin-name">{s.pin.match?.canonical_name || s.pin.text}</span>
              {s.pin.speaker && <span class="muted pin-src">{s.pin.speaker === 'you' ? 'mic' : 'call'}</span>}
            </button>
          );
        })}
      </div>
      {current && (
        <div class="card" data-interactive>
          <strong>{current.pin.match?.canonical_name || current.pin.text}</strong>
          {current.pin.app && (
            <div class="muted">
              {current.pin.app}
              {current.pin.ts ? ` · ${relativeTime(current.pin.ts)}` : ''}
            </div>
          )}
          {current.pin.match?.found && (
            <button
              onClick={() =>
                void call('open_entity_profile', { canonicalName: current.pin.match!.canonical_name || current.pin.text }).catch(() => {})
              }
            >
              Open profile
            </button>
          )}
          {(current.pin.voice_notes ?? []).map((n) => (
            <button key={n.id} onClick={() => void call('voice_note_open', { id: n.id }).catch(() => {})}>
              Voice note: {n.title}
            </button>
          ))}
        </div>
      )}
    </div>
  );
}

followTheme();
render(<Surface />, document.getElementById('surface-app')!);
