import { render } from 'preact';
import { useEffect, useMemo, useRef, useState } from 'preact/hooks';
import { call, inShell } from '../shared/bridge';
import { useEvent, useKey } from '../shared/hooks';
import { KEYS } from '../shared/storage';
import { mmss } from '../shared/dates';
import { DragBar } from '../shared/ui';
import { insideMonitor, persistPosition, restorePosition } from '../shared/win';
import { PomodoroTimer, TimerView } from './pomodoro-timer';
import '../shared/base.css';
import './pomodoro.css';
import { followTheme } from '../shared/theme';

const PHASE_LABEL = { focus: 'Focus', short_break: 'Short break', long_break: 'Long break' } as const;

export function focusTime(secs: number): string {
  const m = Math.floor(secs / 60);
  return m >= 60 ? `${Math.floor(m / 60)}h ${m % 60}m` : `${m}m`;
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
    } else if (e.key === 'Escape') void call('hide_pomodoro_window').catch(() => {});
  });

  const status = view.running ? (view.phase === 'focus' ? 'focus time' : 'break time') : view.started ? 'paused' : 'press start';
  const dots = Array.from({ length: view.settings.rounds_before_long_break }, (_, i) => i < view.round);
  return (
    <div class={`pomodoro phase-${view.phase}`}>
      <DragBar>
        <span class="title">Focus Timer</span>
        <button class="close" aria-label="Hide" onClick={() => void call('hide_pomodoro_window').catch(() => {})}>
          ×
        </button>
      </DragBar>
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
    </div>
  );
}

followTheme();
render(<Pomodoro />, document.getElementById('pomodoro-app')!);
