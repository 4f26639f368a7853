// Figures the Dashboard, History and Analytics views derive from the core's day metrics: the focus
// score, streaks, averages, weekday and hour aggregates, period ranges. Pure functions on plain data.
import { addDays, localDay } from '../../shared/dates';
import type { HeatmapCell, HistoricalDay } from '../../shared/records';

/// The three day metrics the focus score is made of (a `DailyMetrics` or a `MetricsRangeDay`).
export interface FocusInputs {
  deep_work_total_min?: number;
  switches_per_hour?: number;
  fragmentation_pct?: number;
}

const clamp100 = (x: number) => Math.min(100, Math.max(0, x));
const num = (x: unknown) => (typeof x === 'number' && Number.isFinite(x) ? x : 0);

/// 0–100, the same composite the period insight uses: half deep work (240 min = full), three
/// tenths calm (20 switches/hr = none), one fifth wholeness (60 % fragmentation = none).
export function focusScore(m: FocusInputs | null | undefined): number | null {
  if (!m || typeof m !== 'object') return null;
  const deep = clamp100((num(m.deep_work_total_min) * 100) / 240);
  const calm = clamp100((1 - num(m.switches_per_hour) / 20) * 100);
  const whole = clamp100((1 - num(m.fragmentation_pct) / 60) * 100);
  return Math.round(0.5 * deep + 0.3 * calm + 0.2 * whole);
}

/// A day of figures; `value` null when the day has no (counted) data.
export interface DayValue {
  date: string;
  value: number | null;
}

/// Two hours of tracked time make a day count, as the core's `is_valid` says.
export const VALID_DAY_SEC = 7200;

/// Focus scores of the days that count; other days carry null.
export function focusDays(days: HistoricalDay[] | null | undefined): DayValue[] {
  if (!Array.isArray(days)) return [];
  return days
    .filter((d) => d && typeof d.date === 'string')
    .map((d) => ({ date: d.date, value: d.data && num(d.data.total_sec) >= VALID_DAY_SEC ? focusScore(d.data) : null }));
}

/// Consecutive days ending at the newest day with a score of at least `min`. A newest day that has
/// no data yet (today, still running) does not break the streak; any earlier gap does.
export function streak(days: DayValue[], min = 50): number {
  const sorted = [...days].sort((a, b) => (a.date < b.date ? -1 : 1));
  let i = sorted.length - 1;
  if (i >= 0 && sorted[i].value === null) i--;
  let n = 0;
  for (; i >= 0; i--) {
    const v = sorted[i].value;
    if (v === null || v < min) break;
    n++;
  }
  return n;
}

/// The day with the highest score (the earliest of equals), or null.
export function bestDay(days: DayValue[]): DayValue | null {
  let best: DayValue | null = null;
  for (const d of days) if (d.value !== null && (!best || d.value > (best.value as number))) best = d;
  return best;
}

/// Share (0–100, whole) of the days with data whose score is at least `min`; null without data.
export function shareAtLeast(days: DayValue[], min = 50): number | null {
  const counted = days.filter((d) => d.value !== null);
  if (counted.length === 0) return null;
  return Math.round((counted.filter((d) => (d.value as number) >= min).length * 100) / counted.length);
}

export const WEEKDAYS = ['Monday', 'Tuesday', 'Wednesday', 'Thursday', 'Friday', 'Saturday', 'Sunday'] as const;
export const WEEKDAYS_SHORT = ['Mon', 'Tue', 'Wed', 'Thu', 'Fri', 'Sat', 'Sun'] as const;

/// 0 = Monday … 6 = Sunday; -1 for a text that is not a day.
export function weekdayIndex(day: string): number {
  const m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(day);
  if (!m) return -1;
  const d = new Date(Number(m[1]), Number(m[2]) - 1, Number(m[3]));
  return (d.getDay() + 6) % 7;
}

/// The weekday with the lowest mean score, when at least two weekdays have data (one weekday alone
/// is not "weakest" of anything).
export function weakestWeekday(days: DayValue[]): { weekday: number; mean: number } | null {
  const sum = new Array(7).fill(0);
  const cnt = new Array(7).fill(0);
  for (const d of days) {
    const w = weekdayIndex(d.date);
    if (d.value === null || w < 0) continue;
    sum[w] += d.value;
    cnt[w]++;
  }
  let out: { weekday: number; mean: number } | null = null;
  let seen = 0;
  for (let w = 0; w < 7; w++) {
    if (!cnt[w]) continue;
    seen++;
    const mean = sum[w] / cnt[w];
    if (!out || mean < out.mean) out = { weekday: w, mean };
  }
  return seen >= 2 ? out : null;
}

/// Mean of the numbers present; null when none.
export function mean(values: (number | null | undefined)[]): number | null {
  const xs = values.filter((v): v is number => typeof v === 'number' && Number.isFinite(v));
  return xs.length ? xs.reduce((a, b) => a + b, 0) / xs.length : null;
}

/// The day's value against the mean of the counted days in the 7 calendar days before it.
export function againstPriorWeek(days: DayValue[], day: string): { value: number | null; prior: number | null; diff: number | null } {
  const byDate = new Map(days.map((d) => [d.date, d.value]));
  const value = byDate.get(day) ?? null;
  const prior = mean(Array.from({ length: 7 }, (_, i) => byDate.get(addDays(day, -(i + 1))) ?? null));
  return { value, prior, diff: value !== null && prior !== null ? value - prior : null };
}

/// Every calendar day from `from` to `to`, inclusive.
export function daysBetween(from: string, to: string): string[] {
  const out: string[] = [];
  for (let d = from; d <= to && out.length < 400; d = addDays(d, 1)) out.push(d);
  return out;
}

/// Fills the days of a range with values (null where there is none), oldest first.
export function series(from: string, to: string, values: Map<string, number | null>): DayValue[] {
  return daysBetween(from, to).map((date) => ({ date, value: values.get(date) ?? null }));
}

export type PeriodMode = 'day' | 'week' | 'month';

/// The days a mode covers around `day`: the day, its Monday-to-Sunday week, or its calendar month.
export function periodRange(mode: PeriodMode, day: string): { from: string; to: string } {
  if (mode === 'day') return { from: day, to: day };
  if (mode === 'week') {
    const from = addDays(day, -weekdayIndex(day));
    return { from, to: addDays(from, 6) };
  }
  const [y, m] = day.split('-').map(Number);
  return { from: localDay(new Date(y, m - 1, 1)), to: localDay(new Date(y, m, 0)) };
}

/// The members of an hourly heat-map row that the grids read.
export type HeatCell = Pick<HeatmapCell, 'date' | 'hour' | 'total_sec' | 'engaged_sec' | 'deep_sec'>;

/// Hour × weekday shares (0–100) of engaged or deep time over the given hourly rows; null where a
/// weekday's hour has no time. Rows [weekday 0–6][hour 0–23].
export function hourWeekdayGrid(cells: HeatCell[] | null | undefined, mode: 'engagement' | 'focus'): (number | null)[][] {
  const part = Array.from({ length: 7 }, () => Array<number>(24).fill(0));
  const total = Array.from({ length: 7 }, () => Array<number>(24).fill(0));
  for (const c of Array.isArray(cells) ? cells : []) {
    const w = weekdayIndex(c?.date);
    const h = c?.hour;
    if (w < 0 || !Number.isInteger(h) || h < 0 || h > 23 || !(num(c.total_sec) > 0)) continue;
    total[w][h] += num(c.total_sec);
    part[w][h] += num(mode === 'engagement' ? c.engaged_sec : c.deep_sec);
  }
  return total.map((row, w) => row.map((t, h) => (t > 0 ? Math.round(clamp100((part[w][h] * 100) / t)) : null)));
}

/// Engagement (0–100) per date from hourly rows; dates without time are absent.
export function engagementByDate(cells: HeatCell[] | null | undefined): Map<string, number> {
  const part = new Map<string, number>();
  const total = new Map<string, number>();
  for (const c of Array.isArray(cells) ? cells : []) {
    if (!c || typeof c.date !== 'string' || !(num(c.total_sec) > 0)) continue;
    total.set(c.date, (total.get(c.date) ?? 0) + num(c.total_sec));
    part.set(c.date, (part.get(c.date) ?? 0) + num(c.engaged_sec));
  }
  const out = new Map<string, number>();
  for (const [d, t] of total) out.set(d, Math.round(((part.get(d) ?? 0) * 100) / t));
  return out;
}

/// "1h 05m" / "42m" from seconds.
export function duration(sec: number): string {
  const m = Math.round(num(sec) / 60);
  if (m < 60) return `${m}m`;
  return `${Math.floor(m / 60)}h ${String(m % 60).padStart(2, '0')}m`;
}

/// One decimal at most ("8.3", "12").
export function fmt1(x: number | null | undefined): string {
  if (typeof x !== 'number' || !Number.isFinite(x)) return '—';
  return String(Math.round(x * 10) / 10);
}
