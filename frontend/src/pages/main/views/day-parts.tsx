// Pieces the Dashboard, History and Analytics views share: day navigation with a month calendar,
// application icons, reply readers that tolerate missing members.
import { useEffect, useState } from 'preact/hooks';
import { call } from '../../../shared/bridge';
import { addDays, localDay } from '../common';

export const arr = <T = any,>(v: unknown): T[] => (Array.isArray(v) ? (v as T[]) : []);
export const str = (v: unknown): string => (typeof v === 'string' ? v : '');
export const numOr = (v: unknown, d = 0): number => (typeof v === 'number' && Number.isFinite(v) ? v : d);

const MONTHS = ['January', 'February', 'March', 'April', 'May', 'June', 'July', 'August', 'September', 'October', 'November', 'December'];

/// "Thursday, 17 December 2026".
export function longDay(day: string): string {
  const [y, m, d] = day.split('-').map(Number);
  const date = new Date(y, m - 1, d);
  return `${date.toLocaleDateString('en-GB', { weekday: 'long' })}, ${d} ${MONTHS[m - 1]} ${y}`;
}

/// A month of days to pick from; days after `max` cannot be chosen.
export function MonthCalendar(props: { value: string; max: string; onPick: (day: string) => void }) {
  const [month, setMonth] = useState(props.value.slice(0, 7));
  const [y, m] = month.split('-').map(Number);
  const first = new Date(y, m - 1, 1);
  const offset = (first.getDay() + 6) % 7;
  const count = new Date(y, m, 0).getDate();
  const shift = (n: number) => setMonth(localDay(new Date(y, m - 1 + n, 1)).slice(0, 7));
  const cells: (string | null)[] = [...Array(offset).fill(null), ...Array.from({ length: count }, (_, i) => localDay(new Date(y, m - 1, i + 1)))];
  return (
    <div class="month-cal" role="dialog" aria-label="Choose a day">
      <div class="month-cal-head">
        <button type="button" aria-label="Previous month" onClick={() => shift(-1)}>‹</button>
        <span>{MONTHS[m - 1]} {y}</span>
        <button type="button" aria-label="Next month" disabled={`${month}-01` > props.max} onClick={() => shift(1)}>›</button>
      </div>
      <div class="month-cal-grid">
        {['Mo', 'Tu', 'We', 'Th', 'Fr', 'Sa', 'Su'].map((d) => <span class="muted">{d}</span>)}
        {cells.map((d) =>
          d ? (
            <button type="button" data-day={d} aria-pressed={d === props.value} disabled={d > props.max} onClick={() => props.onPick(d)}>
              {Number(d.slice(8))}
            </button>
          ) : (
            <span />
          ),
        )}
      </div>
    </div>
  );
}

/// "Previous day" / "Next day" / "Back to today" and a calendar; never moves past today.
export function DayNav(props: { day: string; onChange: (day: string) => void }) {
  const today = localDay();
  const [open, setOpen] = useState(false);
  const go = (d: string) => {
    setOpen(false);
    props.onChange(d > today ? today : d);
  };
  return (
    <div class="day-nav">
      <button type="button" onClick={() => go(addDays(props.day, -1))}>Previous day</button>
      <button type="button" class="day-label" aria-expanded={open} onClick={() => setOpen(!open)} title="Choose a day">
        {props.day === today ? 'Today' : longDay(props.day)}
      </button>
      <button type="button" disabled={props.day >= today} onClick={() => go(addDays(props.day, 1))}>Next day</button>
      {props.day !== today && <button type="button" onClick={() => go(today)}>Back to today</button>}
      {open && <MonthCalendar value={props.day} max={today} onPick={go} />}
    </div>
  );
}

// Icons are looked up once per application name for the page's lifetime.
const icons = new Map<string, Promise<string | null>>();
function iconOf(app: string): Promise<string | null> {
  let p = icons.get(app);
  if (!p) {
    p = call('get_app_icon', { appName: app }).then(
      (v) => (typeof v === 'string' && /^data:image\/(png|svg\+xml|jpeg|webp);base64,/.test(v) ? v : null),
      () => null,
    );
    icons.set(app, p);
  }
  return p;
}

/// The application's icon, or its initial while there is none.
export function AppIcon({ app, size = 20 }: { app: string; size?: number }) {
  const [src, setSrc] = useState<string | null>(null);
  useEffect(() => {
    let live = true;
    setSrc(null);
    void iconOf(app).then((v) => live && setSrc(v));
    return () => void (live = false);
  }, [app]);
  if (src) return <img class="app-icon" src={src} width={size} height={size} alt="" />;
  return (
    <span class="app-icon app-icon-letter" style={{ width: size + 'px', height: size + 'px' }} aria-hidden="true">
      {(app.trim()[0] || '?').toUpperCase()}
    </span>
  );
}

// A titled card of the day views, with an optional action beside its title.
export function Card(props: { title: string; class?: string; testid?: string; action?: preact.ComponentChildren; children: preact.ComponentChildren }) {
  return (
    <section class={'card ' + (props.class ?? '')} data-testid={props.testid}>
      <header class="card-head">
        <h3>{props.title}</h3>
        {props.action}
      </header>
      {props.children}
    </section>
  );
}
