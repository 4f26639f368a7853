// "Previous day" / "Next day" / "Back to today" and a month calendar; never moves past today.
import { useState } from 'preact/hooks';
import { addDays, localDay, longDate } from '../../../shared/dates';
import { MonthCalendar } from './calendar';
import './kit.css';

export function DayNav(props: { day: string; onChange: (day: string) => void }) {
  const today = localDay();
  const [open, setOpen] = useState(false);
  const go = (d: string) => {
    setOpen(false);
    props.onChange(d > today ? today : d);
  };
  return (
    <div class="day-nav">
      <button type="button" onClick={() => go(addDays(props.day, -1))}>
        Previous day
      </button>
      <button type="button" class="day-label" aria-expanded={open} onClick={() => setOpen(!open)} title="Choose a day">
        {props.day === today ? 'Today' : longDate(props.day)}
      </button>
      <button type="button" disabled={props.day >= today} onClick={() => go(addDays(props.day, 1))}>
        Next day
      </button>
      {props.day !== today && (
        <button type="button" onClick={() => go(today)}>
          Back to today
        </button>
      )}
      {open && <MonthCalendar value={props.day} max={today} onPick={go} onClose={() => setOpen(false)} />}
    </div>
  );
}
