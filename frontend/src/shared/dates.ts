// Local days and times as every page writes them. A day is "YYYY-MM-DD" in local time (the form
// the core's commands take and answer); times are Unix seconds unless a name says otherwise.

const SHORT_MONTHS = ['Jan', 'Feb', 'Mar', 'Apr', 'May', 'Jun', 'Jul', 'Aug', 'Sep', 'Oct', 'Nov', 'Dec'];
const MONTHS = ['January', 'February', 'March', 'April', 'May', 'June', 'July', 'August', 'September', 'October', 'November', 'December'];

/// "YYYY-MM-DD" of a local day.
export function localDay(d: Date = new Date()): string {
  return `${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, '0')}-${String(d.getDate()).padStart(2, '0')}`;
}

/// Whether `v` is a day text ("YYYY-MM-DD").
export function isDay(v: unknown): v is string {
  return typeof v === 'string' && /^\d{4}-\d{2}-\d{2}$/.test(v);
}

/// The local midnight that starts `day`.
export function dayStart(day: string): Date {
  const [y, m, d] = day.split('-').map(Number);
  return new Date(y, m - 1, d);
}

/// The day `n` days after `day` (before, for a negative `n`).
export function addDays(day: string, n: number): string {
  const [y, m, d] = day.split('-').map(Number);
  return localDay(new Date(y, m - 1, d + n));
}

/// Unix seconds of the start and the end of a local day.
export function dayBounds(day: string): [number, number] {
  const [y, m, d] = day.split('-').map(Number);
  return [new Date(y, m - 1, d).getTime() / 1000, new Date(y, m - 1, d + 1).getTime() / 1000];
}

/// Unix seconds of `hour`:`minute` on `day`, local time.
export function atTime(day: string, hour: number, minute = 0): number {
  const [y, m, d] = day.split('-').map(Number);
  return Math.floor(new Date(y, m - 1, d, hour, minute).getTime() / 1000);
}

/// "Thursday, 17 December 2026".
export function longDay(day: string): string {
  const [y, m, d] = day.split('-').map(Number);
  const date = new Date(y, m - 1, d);
  return `${date.toLocaleDateString('en-GB', { weekday: 'long' })}, ${d} ${MONTHS[m - 1]} ${y}`;
}

/// "March 2026" of a "YYYY-MM" month (the text itself when it is not one).
export function monthTitle(ym: string): string {
  const [y, m] = ym.split('-').map(Number);
  return MONTHS[m - 1] ? `${MONTHS[m - 1]} ${y}` : ym;
}

/// "09:00".
export function hourLabel(hour: number): string {
  return `${String(hour).padStart(2, '0')}:00`;
}

/// "14:05" of a Unix time, in the user's clock format.
export function clockTime(ts: number): string {
  return new Date(ts * 1000).toLocaleTimeString([], { hour: '2-digit', minute: '2-digit' });
}

/// "Mar 2, 09:05" of a Unix time, in the user's locale.
export function dayAndTime(ts: number): string {
  return new Date(ts * 1000).toLocaleString(undefined, { month: 'short', day: 'numeric', hour: '2-digit', minute: '2-digit' });
}

/// `ts` and `now` in Unix seconds.
export function relativeTime(ts: number, now: number = Date.now() / 1000): string {
  const d = Math.max(0, now - ts);
  if (d < 60) return 'just now';
  if (d < 3600) return `${Math.floor(d / 60)}m ago`;
  if (d < 86400) return `${Math.floor(d / 3600)}h ago`;
  if (d < 7 * 86400) return `${Math.floor(d / 86400)}d ago`;
  const t = new Date(ts * 1000);
  return `${SHORT_MONTHS[t.getMonth()]} ${t.getDate()}`;
}

/// "05:07" of a number of seconds.
export function mmss(secs: number): string {
  const s = Math.max(0, Math.floor(secs));
  return `${String(Math.floor(s / 60)).padStart(2, '0')}:${String(s % 60).padStart(2, '0')}`;
}
