// Local days and times as every page writes them. A day is "YYYY-MM-DD" in local time (the form
// the core's commands take and answer); times are Unix seconds unless a name says otherwise. Days
// are shown in two forms only, both in the user's locale: a short one (`shortDate`, "17 Dec" or
// "Dec 17") and a long one (`longDate`, "Thursday, 17 December 2026"); a time of day in one form,
// the locale's ("14:05" or "02:05 PM").

const formats = new Map<string, Intl.DateTimeFormat>();
function format(d: Date, options: Intl.DateTimeFormatOptions): string {
  const key = JSON.stringify(options);
  let f = formats.get(key);
  if (!f) formats.set(key, (f = new Intl.DateTimeFormat(undefined, options)));
  return f.format(d);
}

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

/// The long form of a day: weekday, day, month and year ("Thursday, 17 December 2026").
export function longDate(day: string): string {
  return isDay(day) ? format(dayStart(day), { weekday: 'long', day: 'numeric', month: 'long', year: 'numeric' }) : day;
}

/// The short form of a day: day and short month, with the year when it is not this year
/// ("17 Dec", "Dec 17, 2025").
export function shortDate(day: string): string {
  if (!isDay(day)) return day;
  const d = dayStart(day);
  const year = d.getFullYear() === new Date().getFullYear() ? undefined : 'numeric';
  return format(d, { day: 'numeric', month: 'short', year });
}

/// The short form of a day with an hour ("17 Dec 09:00").
export function dayHour(day: string, hour: number): string {
  return `${shortDate(day)} ${hourLabel(hour)}`;
}

/// A month and its year ("December 2026") of a "YYYY-MM" month (the text itself when it is not one).
export function monthTitle(ym: string): string {
  return /^\d{4}-\d{2}$/.test(ym) ? format(dayStart(`${ym}-01`), { month: 'long', year: 'numeric' }) : ym;
}

const CLOCK: Intl.DateTimeFormatOptions = { hour: '2-digit', minute: '2-digit' };

/// The start of an hour of the day ("09:00", "09:00 AM").
export function hourLabel(hour: number): string {
  return format(new Date(2000, 0, 1, hour), CLOCK);
}

/// The time of day of a Unix time ("14:05", "02:05 PM").
export function clockTime(ts: number): string {
  return format(new Date(ts * 1000), CLOCK);
}

/// The time of day of a local "YYYY-MM-DDTHH:MM[:SS]" as the core writes a record's time; the
/// text itself when it is not one.
export function localClock(datetime: string): string {
  const m = /^\d{4}-\d{2}-\d{2}T(\d{2}):(\d{2})/.exec(datetime);
  return m ? format(new Date(2000, 0, 1, Number(m[1]), Number(m[2])), CLOCK) : datetime;
}

/// The short form of a Unix time's day with its time of day ("17 Dec, 09:05").
export function dayAndTime(ts: number): string {
  return format(new Date(ts * 1000), { month: 'short', day: 'numeric', ...CLOCK });
}

/// `ts` and `now` in Unix seconds.
export function relativeTime(ts: number, now: number = Date.now() / 1000): string {
  const d = Math.max(0, now - ts);
  if (d < 60) return 'just now';
  if (d < 3600) return `${Math.floor(d / 60)}m ago`;
  if (d < 86400) return `${Math.floor(d / 3600)}h ago`;
  if (d < 7 * 86400) return `${Math.floor(d / 86400)}d ago`;
  return format(new Date(ts * 1000), { month: 'short', day: 'numeric' });
}

/// "05:07" of a number of seconds.
export function mmss(secs: number): string {
  const s = Math.max(0, Math.floor(secs));
  return `${String(Math.floor(s / 60)).padStart(2, '0')}:${String(s % 60).padStart(2, '0')}`;
}
