// A month of days to pick from, in a pop-over that Escape closes.
import { useState } from 'preact/hooks';
import { localDay, monthTitle } from '../../../shared/dates';
import { useKey } from '../../../shared/hooks';
import './kit.css';

/// Days after `max` (when given) cannot be chosen.
export function MonthCalendar(props: { value: string; max?: string; onPick: (day: string) => void; onClose: () => void }) {
  const [month, setMonth] = useState(props.value.slice(0, 7));
  useKey((e) => {
    if (e.key !== 'Escape') return;
    e.preventDefault();
    props.onClose();
  });
  const max = props.max ?? '9999-12-31';
  const [y, m] = month.split('-').map(Number);
  const first = new Date(y, m - 1, 1);
  const offset = (first.getDay() + 6) % 7;
  const count = new Date(y, m, 0).getDate();
  const shift = (n: number) => setMonth(localDay(new Date(y, m - 1 + n, 1)).slice(0, 7));
  const cells: (string | null)[] = [
    ...Array<null>(offset).fill(null),
    ...Array.from({ length: count }, (_, i) => localDay(new Date(y, m - 1, i + 1))),
  ];
  return (
    <div class="month-cal" role="dialog" aria-label="Choose a day">
      <div class="month-cal-head">
        <button type="button" aria-label="Previous month" onClick={() => shift(-1)}>
          ‹
        </button>
        <span>{monthTitle(month)}</span>
        <button type="button" aria-label="Next month" disabled={`${month}-01` > max} onClick={() => shift(1)}>
          ›
        </button>
      </div>
      <div class="month-cal-grid">
        {['Mo', 'Tu', 'We', 'Th', 'Fr', 'Sa', 'Su'].map((d) => (
          <span class="muted">{d}</span>
        ))}
        {cells.map((d) =>
          d ? (
            <button type="button" data-day={d} aria-pressed={d === props.value} disabled={d > max} onClick={() => props.onPick(d)}>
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
