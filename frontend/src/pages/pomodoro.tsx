import { render } from 'preact';
import { useEffect, useMemo, useRef, useState } from 'preact/hooks';
import { call, errorText, inShell } from '../shared/bridge';
import { useEvent, useKey } from '../shared/hooks';
import { KEYS } from '../shared/storage';
import { mmss } from '../shared/dates';
import { DragBar, ErrorLine } from '../shared/ui';
import { insideMonitor, persistPosition, restorePosition } from '../shared/win';
import { PomodoroSettings, PomodoroTimer, TimerView } from './pomodoro-timer';
import '../shared/base.css';
import './pomodoro.css';
import { followTheme } from '../shared/theme';

const PHASE_LABEL = { focus: 'Focus', short_break: 'Short break', long_break: 'Long break' } as const;

export function focusTime(secs: number): string {
  const m = Math.floor(secs / 60);
  return m >= 60 ? `${Math.floor(m / 60)}h ${m % 60}m` : `${m}m`;
}

type Length = 'focus_minutes' | 'short_break_minutes' | 'long_break_minutes' | 'rounds_before_long_break';
const LENGTH_FIELDS: { key: Length; label: string; max: number }[] = [
  { key: 'focus_minutes', label: 'Focus (min)', max: 240 },
  { key: 'short_break_minutes', label: 'Short break (min)', max: 120 },
  { key: 'long_break_minutes', label: 'Long break (min)', max: 240 },
  { key: 'rounds_before_long_break', label: 'Rounds', max: 12 },
];

/// The lengths as typed, when every one is a whole number in its range.
export function lengthsFrom(draft: Record<Length, string>): Pick<PomodoroSettings, Length> | null {
  const out = {} as Pick<PomodoroSettings, Length>;
  for (const f of LENGTH_FIELDS) {
    const v = Number(draft[f.key]);
    if (!Number.isInteger(v) || v < 1 || v > f.max) return null;
    out[f.key] = v;
  }
  return out;
}

/// The lengths kept in the settings file; the core sends them back with `pomo-settings-updated`.
function LengthsForm({ settings, onDone }: { settings: PomodoroSettings; onDone: () => void }) {
  const [draft, setDraft] = useState(
    () => Object.fromEntries(LENGTH_FIELDS.map((f) => [f.key, String(settings[f.key])])) as Record<Length, string>,
  );
  const [error, setError] = useState<string | null>(null);
  const [saving, setSaving] = useState(false);
  const lengths = lengthsFrom(draft);
  const save = async () => {
    if (!lengths || saving) return;
    setSaving(true);
    setError(null);
    try {
      await call('save_pomodoro_settings', { settings: { ...settings, ...lengths } });
      onDone();
    } catch (e) {
      setError(errorText(e));
    } finally {
      setSaving(false);
    }
  };
  return (
    <form
      class="lengths"
      data-testid="lengths"
      onSubmit={(e) => {
        e.preventDefault();
        void save();
      }}
    >
      {LENGTH_FIELDS.map((f) => (
        <label key={f.key}>
          <span>{f.label}</span>
          <input
            type="number"
            min={1}
            max={f.max}
            step={1}
            name={f.key}
            value={draft[f.key]}
            onInput={(e) => setDraft({ ...draft, [f.key]: (e.target as HTMLInputElement).value })}
          />
        </label>
      ))}
      <ErrorLine text={error} />
      <div class="controls">
        <button class="primary" type="submit" disabled={!lengths || saving}>
          Save
        </button>
        <button type="button" onClick={onDone}>
          Cancel
        </button>
      </div>
    </form>
  );
}

function playSound(name: string) {
  try {
    const a = new Audio(`sounds/${name}.mp3`);
    void a.play().catch(() => {});
  } catch {
    /* no audio output */
  }
}

function Pomodoro() {
  const setRef = useRef<(v: TimerView) => void>(() => {});
  const timer = useMemo(() => new PomodoroTimer({ playSound, onChange: (v) => setRef.current(v) }), []);
  // The first render already shows the timer, so the window never paints empty.
  const [view, setView] = useState<TimerView>(() => timer.view());
  const [editing, setEditing] = useState(false);
  setRef.current = setView;

  const loadSettings = async () => {
    try {
      timer.applySettings(await call('get_pomodoro_settings'));
    } catch {
      timer.applySettings(null);
    }
  };
  const restore = () => restorePosition(KEYS.pomodoroPosition, insideMonitor, false);

  useEffect(() => {
    void loadSettings();
    void restore();
    const stop = inShell() ? persistPosition(KEYS.pomodoroPosition) : () => {};
    return () => {
      stop();
      timer.dispose();
    };
  }, []);

  useEvent('pomo-settings-updated', (s) => timer.applySettings({ ...timer.settings, ...(s && typeof s === 'object' ? s : {}) }));
  useEvent('pomo-window-shown', () => {
    void restore();
    void loadSettings();
  });
  useEvent('pomo-cmd', (c) => {
    if (c === 'toggle') timer.toggle();
    else if (c === 'skip') timer.endPhase();
    else if (c === 'reset') timer.reset();
  });
  useKey((e) => {
    const t = e.target as HTMLElement;
    if (e.key === ' ' && !t.closest('input,textarea,select,button')) {
      e.preventDefault();
      timer.toggle();
    } else if (e.key === 'Escape') {
      if (editing) setEditing(false);
      else void call('hide_pomodoro_window').catch(() => {});
    }
  });

  const status = view.running ? (view.phase === 'focus' ? 'focus time' : 'break time') : view.started ? 'paused' : 'press start';
  const dots = Array.from({ length: view.settings.rounds_before_long_break }, (_, i) => i < view.round);
  return (
    <div class={`pomodoro phase-${view.phase}`}>
      <DragBar>
        <span class="title">Focus Timer</span>
        <button class="close" aria-label="Lengths" aria-pressed={editing} onClick={() => setEditing(!editing)}>
          ⚙
        </button>
        <button class="close" aria-label="Hide" onClick={() => void call('hide_pomodoro_window').catch(() => {})}>
          ×
        </button>
      </DragBar>
      {editing ? (
        <LengthsForm settings={view.settings} onDone={() => setEditing(false)} />
      ) : (
        <>
          <div class="phase" data-testid="phase">
            {PHASE_LABEL[view.phase]}
          </div>
          <div class="clock" data-testid="clock">
            {mmss(view.remaining)}
          </div>
          <div class="muted status" data-testid="status">
            {status}
          </div>
          <div class="dots" aria-label={`Round ${view.round} of ${dots.length}`}>
            {dots.map((on, i) => (
              <span key={i} class={on ? 'dot on' : 'dot'} />
            ))}
          </div>
          <div class="controls">
            <button class="primary" onClick={() => timer.toggle()}>
              {view.running ? 'Pause' : 'Start'}
            </button>
            <button onClick={() => timer.endPhase()}>Skip</button>
            <button onClick={() => timer.reset()}>Reset</button>
          </div>
          <div class="totals">
            <div>
              <span class="num" data-testid="completed">
                {view.completed}
              </span>
              <span class="muted">Pomodoros</span>
            </div>
            <div>
              <span class="num" data-testid="focus-time">
                {focusTime(view.focusSecs)}
              </span>
              <span class="muted">Focus time</span>
            </div>
          </div>
        </>
      )}
    </div>
  );
}

followTheme();
render(<Pomodoro />, document.getElementById('pomodoro-app')!);
