// Hand-drawn SVG charts for the main window's views: sparkline, hourly timeline, hour × weekday
// heat grid, day grid (calendar weeks), trend chart. Colours come from the theme variables so the
// charts read in light and dark; every chart carries a title for screen readers.
import './charts.css';

const finite = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);

/// A small line over values in order; null values leave a gap. The last value gets a dot.
export function Sparkline(props: {
  values: (number | null)[];
  title: string;
  width?: number;
  height?: number;
  min?: number;
  max?: number;
  class?: string;
}) {
  const { values, title, width = 160, height = 28 } = props;
  const xs = values.filter(finite);
  const lo = props.min ?? (xs.length ? Math.min(...xs) : 0);
  const hi0 = props.max ?? (xs.length ? Math.max(...xs) : 1);
  const hi = hi0 === lo ? lo + 1 : hi0;
  const pad = 3;
  const step = values.length > 1 ? (width - 2 * pad) / (values.length - 1) : 0;
  const y = (v: number) => pad + (height - 2 * pad) * (1 - (Math.min(hi, Math.max(lo, v)) - lo) / (hi - lo));
  const runs: string[] = [];
  let cur: string[] = [];
  values.forEach((v, i) => {
    if (finite(v)) cur.push(`${(pad + i * step).toFixed(1)},${y(v).toFixed(1)}`);
    else if (cur.length) {
      runs.push(cur.join(' '));
      cur = [];
    }
  });
  if (cur.length) runs.push(cur.join(' '));
  let last = -1;
  values.forEach((v, i) => finite(v) && (last = i));
  return (
    <svg
      class={'chart sparkline ' + (props.class ?? '')}
      width={width}
      height={height}
      viewBox={`0 0 ${width} ${height}`}
      role="img"
      aria-label={title}
    >
      <title>{title}</title>
      {runs.map((pts) =>
        pts.includes(' ') ? (
          <polyline points={pts} class="spark-line" />
        ) : (
          <circle cx={pts.split(',')[0]} cy={pts.split(',')[1]} r="1.5" class="spark-dot" />
        ),
      )}
      {last >= 0 && <circle cx={pad + last * step} cy={y(values[last] as number)} r="2.5" class="spark-dot" />}
    </svg>
  );
}

/// One hour of the timeline: how many minutes were active, the hour's anchors and its problem.
export interface TimelineHour {
  hour: number;
  minutes: number;
  anchors: { label: string; minutes: number }[];
  problem?: 'error' | 'missing';
}

/// Hours as columns (bar height = active minutes out of 60), anchors named under each column,
/// failed hours marked. `onSelect` makes columns buttons.
export function HourlyTimeline(props: {
  hours: TimelineHour[];
  title: string;
  selected?: number | null;
  onSelect?: (hour: number) => void;
}) {
  const { hours, title } = props;
  const colW = 28;
  const h = 64;
  const width = Math.max(1, hours.length) * colW;
  const label = (x: TimelineHour) =>
    `${String(x.hour).padStart(2, '0')}:00 — ${Math.round(x.minutes)} min` +
    (x.anchors.length ? ': ' + x.anchors.map((a) => a.label).join(', ') : '') +
    (x.problem === 'error' ? ' (analysis failed)' : x.problem === 'missing' ? ' (not analysed yet)' : '');
  return (
    <svg class="chart timeline" width={width} height={h + 18} viewBox={`0 0 ${width} ${h + 18}`} role="img" aria-label={title}>
      <title>{title}</title>
      <line x1="0" x2={width} y1={h} y2={h} class="axis" />
      {hours.map((x, i) => {
        const bh = Math.max(x.minutes > 0 ? 2 : 0, (Math.min(60, x.minutes) / 60) * (h - 6));
        const sel = props.selected === x.hour;
        return (
          <g
            class={'tl-hour' + (x.problem ? ' tl-' + x.problem : '') + (sel ? ' tl-selected' : '') + (props.onSelect ? ' tl-click' : '')}
            data-hour={x.hour}
            onClick={props.onSelect ? () => props.onSelect!(x.hour) : undefined}
          >
            <title>{label(x)}</title>
            <rect x={i * colW + 3} y={0} width={colW - 6} height={h} class="tl-bg" rx="3" />
            <rect x={i * colW + 3} y={h - bh} width={colW - 6} height={bh} class="tl-bar" rx="3" />
            {x.anchors.length > 0 && <circle cx={i * colW + colW / 2} cy={8} r={Math.min(5, 2 + x.anchors.length)} class="tl-anchor" />}
            {x.problem && (
              <text x={i * colW + colW / 2} y={h / 2 + 4} class="tl-mark" text-anchor="middle">
                {x.problem === 'error' ? '!' : '…'}
              </text>
            )}
            <text x={i * colW + colW / 2} y={h + 13} class="tick" text-anchor="middle">
              {x.hour}
            </text>
          </g>
        );
      })}
    </svg>
  );
}

/// A grid of values 0–100 (null = no data): `rows` × columns, darker for higher.
export function HeatGrid(props: {
  rows: (number | null)[][];
  rowLabels: readonly string[];
  colLabels: readonly string[];
  title: string;
  unit?: string;
  cell?: number;
}) {
  const { rows, rowLabels, colLabels, title, unit = '%' } = props;
  const c = props.cell ?? 18;
  const left = 34;
  const top = 14;
  const cols = Math.max(0, ...rows.map((r) => r.length));
  const width = left + cols * c;
  const height = top + rows.length * c;
  return (
    <svg class="chart heatgrid" width={width} height={height} viewBox={`0 0 ${width} ${height}`} role="img" aria-label={title}>
      <title>{title}</title>
      {colLabels.map((l, i) =>
        l ? (
          <text x={left + i * c + c / 2} y={top - 4} class="tick" text-anchor="middle">
            {l}
          </text>
        ) : null,
      )}
      {rows.map((r, ri) => (
        <g>
          <text x={left - 6} y={top + ri * c + c / 2 + 4} class="tick" text-anchor="end">
            {rowLabels[ri]}
          </text>
          {r.map((v, ci) => (
            <rect
              x={left + ci * c + 1}
              y={top + ri * c + 1}
              width={c - 2}
              height={c - 2}
              rx="3"
              class={finite(v) ? 'heat' : 'heat heat-none'}
              style={finite(v) ? { fillOpacity: 0.12 + (0.88 * Math.min(100, Math.max(0, v))) / 100 } : undefined}
            >
              <title>{`${rowLabels[ri]} ${colLabels[ci] || ci}: ${finite(v) ? Math.round(v) + unit : 'no data'}`}</title>
            </rect>
          ))}
        </g>
      ))}
    </svg>
  );
}

/// Days as calendar weeks (one column per week, Monday at the top), darker for a higher value.
export function DayGrid(props: {
  days: { date: string; value: number | null }[];
  title: string;
  cell?: number;
  label?: (d: { date: string; value: number | null }) => string;
}) {
  const c = props.cell ?? 14;
  const { days, title } = props;
  if (days.length === 0) return null;
  const first = days[0].date;
  const [y, m, d] = first.split('-').map(Number);
  const offset = (new Date(y, m - 1, d).getDay() + 6) % 7;
  const weeks = Math.ceil((offset + days.length) / 7);
  const left = 30;
  const width = left + weeks * c;
  const height = 7 * c;
  const names = ['Mon', '', 'Wed', '', 'Fri', '', 'Sun'];
  return (
    <svg class="chart daygrid" width={width} height={height} viewBox={`0 0 ${width} ${height}`} role="img" aria-label={title}>
      <title>{title}</title>
      {names.map((n, i) =>
        n ? (
          <text x={left - 6} y={i * c + c / 2 + 4} class="tick" text-anchor="end">
            {n}
          </text>
        ) : null,
      )}
      {days.map((day, i) => {
        const k = i + offset;
        const v = day.value;
        return (
          <rect
            x={left + Math.floor(k / 7) * c + 1}
            y={(k % 7) * c + 1}
            width={c - 2}
            height={c - 2}
            rx="2"
            data-date={day.date}
            class={finite(v) ? 'heat' : 'heat heat-none'}
            style={finite(v) ? { fillOpacity: 0.12 + (0.88 * Math.min(100, Math.max(0, v))) / 100 } : undefined}
          >
            <title>{props.label ? props.label(day) : `${day.date}: ${finite(v) ? v : 'no data'}`}</title>
          </rect>
        );
      })}
    </svg>
  );
}

export interface TrendSeries {
  label: string;
  values: (number | null)[];
  tone?: 'accent' | 'second' | 'third';
}

/// Lines over shared x labels (days), each series scaled to its own range unless `max` is given;
/// a legend names the series.
export function TrendChart(props: {
  labels: string[];
  series: TrendSeries[];
  title: string;
  width?: number;
  height?: number;
  max?: number;
}) {
  const { labels, series, title, width = 560, height = 160 } = props;
  const padL = 30;
  const padB = 18;
  const innerW = width - padL - 8;
  const innerH = height - padB - 8;
  const step = labels.length > 1 ? innerW / (labels.length - 1) : 0;
  const all = series.flatMap((s) => s.values.filter(finite));
  const max = props.max ?? Math.max(1, ...all);
  const y = (v: number) => 8 + innerH * (1 - Math.min(max, Math.max(0, v)) / max);
  const tickEvery = Math.max(1, Math.ceil(labels.length / 8));
  return (
    <figure class="trend">
      <svg class="chart trendchart" width={width} height={height} viewBox={`0 0 ${width} ${height}`} role="img" aria-label={title}>
        <title>{title}</title>
        {[0, 0.5, 1].map((f) => (
          <g>
            <line x1={padL} x2={width - 8} y1={y(max * f)} y2={y(max * f)} class="grid" />
            <text x={padL - 4} y={y(max * f) + 4} class="tick" text-anchor="end">
              {Math.round(max * f)}
            </text>
          </g>
        ))}
        {labels.map((l, i) =>
          i % tickEvery === 0 ? (
            <text x={padL + i * step} y={height - 4} class="tick" text-anchor="middle">
              {l}
            </text>
          ) : null,
        )}
        {series.map((s) => {
          const pts = s.values.map((v, i) => (finite(v) ? `${(padL + i * step).toFixed(1)},${y(v).toFixed(1)}` : null));
          const runs: string[][] = [[]];
          pts.forEach((p) => (p ? runs[runs.length - 1].push(p) : runs[runs.length - 1].length && runs.push([])));
          return (
            <g class={'series series-' + (s.tone ?? 'accent')}>
              {runs
                .filter((r) => r.length > 1)
                .map((r) => (
                  <polyline points={r.join(' ')} />
                ))}
              {s.values.map((v, i) =>
                finite(v) ? (
                  <circle cx={padL + i * step} cy={y(v)} r="2.5">
                    <title>{`${s.label} ${labels[i]}: ${Math.round(v * 10) / 10}`}</title>
                  </circle>
                ) : null,
              )}
            </g>
          );
        })}
      </svg>
      <figcaption class="legend">
        {series.map((s) => (
          <span class={'legend-item series-' + (s.tone ?? 'accent')}>
            <i /> {s.label}
          </span>
        ))}
      </figcaption>
    </figure>
  );
}

/// A horizontal bar of `value` out of `max`, with its label and a figure.
export function Bar(props: { label: string; value: number; max: number; text: string }) {
  const pct = props.max > 0 ? Math.max(0, Math.min(100, (props.value * 100) / props.max)) : 0;
  return (
    <div class="bar-row" title={`${props.label}: ${props.text}`}>
      <span class="bar-label">{props.label}</span>
      <span class="bar-track">
        <span class="bar-fill" style={{ width: pct + '%' }} />
      </span>
      <span class="bar-text">{props.text}</span>
    </div>
  );
}
