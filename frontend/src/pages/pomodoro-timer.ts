// The focus timer. It runs in the page; the core only shows its remaining time in the tray.
import { call } from '../shared/bridge';
import { isObject } from '../shared/checks';
import type { PomodoroSettings } from '../shared/records';

export type Phase = 'focus' | 'short_break' | 'long_break';
export type { PomodoroSettings };

const LENGTHS = ['focus_minutes', 'short_break_minutes', 'long_break_minutes', 'rounds_before_long_break'] as const;
const FLAGS = ['sound_enabled', 'notifications_enabled', 'dnd_focus_enabled', 'sync_with_ocr'] as const;

export const DEFAULTS: PomodoroSettings = {
  focus_minutes: 25,
  short_break_minutes: 5,
  long_break_minutes: 15,
  rounds_before_long_break: 4,
  sound_enabled: true,
  notifications_enabled: true,
  dnd_focus_enabled: false,
  sync_with_ocr: false,
};

/// Keeps only members of the right type; a zero or negative length or round count is ignored.
/// Settings also arrive with the `pomo-settings-updated` event, so nothing is taken on trust.
export function mergeSettings(base: PomodoroSettings, v: unknown): PomodoroSettings {
  const out = { ...base };
  if (!isObject(v)) return out;
  for (const k of LENGTHS) {
    const x = v[k];
    if (typeof x === 'number' && Number.isFinite(x) && x >= 1) out[k] = Math.floor(x);
  }
  for (const k of FLAGS) {
    const x = v[k];
    if (typeof x === 'boolean') out[k] = x;
  }
  return out;
}

export interface TimerView {
  phase: Phase;
  remaining: number;
  running: boolean;
  started: boolean;
  round: number;
  completed: number;
  focusSecs: number;
  settings: PomodoroSettings;
}

export interface TimerDeps {
  playSound(name: 'start' | 'stop' | 'standart'): void;
  onChange(v: TimerView): void;
}

export class PomodoroTimer {
  settings: PomodoroSettings = { ...DEFAULTS };
  phase: Phase = 'focus';
  remaining = DEFAULTS.focus_minutes * 60;
  running = false;
  /// The current phase has been started (so a resume is not a fresh start).
  started = false;
  round = 0;
  completed = 0;
  focusSecs = 0;
  private interval: ReturnType<typeof setInterval> | undefined;
  /// The timer itself turned capture on and owes the matching stop.
  private startedCapture = false;
  private focusModeOn = false;

  constructor(private deps: TimerDeps) {}

  phaseLength(p: Phase = this.phase): number {
    const s = this.settings;
    return 60 * (p === 'focus' ? s.focus_minutes : p === 'short_break' ? s.short_break_minutes : s.long_break_minutes);
  }

  view(): TimerView {
    const { phase, remaining, running, started, round, completed, focusSecs, settings } = this;
    return { phase, remaining, running, started, round, completed, focusSecs, settings };
  }

  private changed() {
    this.deps.onChange(this.view());
  }

  applySettings(v: unknown) {
    this.settings = mergeSettings(DEFAULTS, v);
    if (!this.running) {
      this.remaining = this.phaseLength();
      this.started = false;
    }
    this.changed();
  }

  private tray(remaining: number | null) {
    void call('tray_update_pomodoro', { remainingSecs: remaining, phase: remaining === null ? null : this.phase }).catch(() => {});
  }

  private notify(title: string, body: string) {
    if (this.settings.notifications_enabled) void call('send_notification', { title, body }).catch(() => {});
  }

  private sound(name: 'start' | 'stop' | 'standart') {
    if (this.settings.sound_enabled) this.deps.playSound(name);
  }

  async start() {
    if (this.running) return;
    const fresh = !this.started;
    this.running = true;
    this.started = true;
    if (fresh) this.sound('start');
    this.tray(this.remaining);
    this.interval = setInterval(() => this.tick(), 1000);
    this.changed();
    if (this.phase !== 'focus') return;
    if (fresh && this.settings.dnd_focus_enabled) {
      this.focusModeOn = true;
      void call('run_focus_shortcut', { enable: true }).catch(() => {});
    }
    if (this.settings.sync_with_ocr && !this.startedCapture) await this.startCapture();
  }

  // Capture the user already had running is left alone: only a capture this timer started is stopped.
  private async startCapture() {
    this.startedCapture = true;
    try {
      const status = await call('get_status');
      if (status && status.running === true) {
        this.startedCapture = false;
        return;
      }
      await call('start_capture');
    } catch {
      this.startedCapture = false;
    }
  }

  private stopCapture() {
    if (!this.startedCapture) return;
    this.startedCapture = false;
    void call('stop_capture').catch(() => {});
  }

  pause() {
    if (!this.running) return;
    this.running = false;
    clearInterval(this.interval);
    this.tray(null);
    this.stopCapture();
    this.changed();
  }

  toggle() {
    if (this.running) this.pause();
    else void this.start();
  }

  private tick() {
    if (!this.running) return;
    this.remaining = Math.max(0, this.remaining - 1);
    if (this.phase === 'focus') this.focusSecs++;
    if (this.remaining === 0) this.endPhase();
    else {
      if (this.remaining % 60 === 0) this.tray(this.remaining);
      this.changed();
    }
  }

  private endFocusSideEffects() {
    if (this.focusModeOn) {
      this.focusModeOn = false;
      void call('run_focus_shortcut', { enable: false }).catch(() => {});
    }
    this.stopCapture();
  }

  endPhase() {
    const wasRunning = this.running;
    this.running = false;
    clearInterval(this.interval);
    if (wasRunning || this.started) this.tray(null);
    const s = this.settings;
    if (this.phase === 'focus') {
      this.endFocusSideEffects();
      this.completed++;
      this.round++;
      if (this.round >= s.rounds_before_long_break) {
        this.round = 0;
        this.phase = 'long_break';
        this.notify('Long break!', `Completed ${s.rounds_before_long_break} pomodoros. Take a ${s.long_break_minutes}-minute break.`);
      } else {
        this.phase = 'short_break';
        this.notify('Break time!', `Pomodoro complete. Take a ${s.short_break_minutes}-minute break.`);
      }
      this.sound('stop');
    } else {
      this.phase = 'focus';
      this.notify('Time to focus!', 'Break is over. Start a new pomodoro.');
      this.sound('standart');
    }
    this.started = false;
    this.remaining = this.phaseLength();
    this.changed();
  }

  reset() {
    const active = this.running || this.started;
    this.running = false;
    clearInterval(this.interval);
    if (active) this.tray(null);
    this.endFocusSideEffects();
    this.phase = 'focus';
    this.started = false;
    this.round = 0;
    this.completed = 0;
    this.focusSecs = 0;
    this.remaining = this.phaseLength();
    this.changed();
  }

  dispose() {
    clearInterval(this.interval);
  }
}
