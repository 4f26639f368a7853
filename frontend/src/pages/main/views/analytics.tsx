// Day, week and month analytics over a chosen date: pulse, headlines, hour × weekday grid, metrics
// table, categories, entities, archetype, coach and period insights.
import { useState } from 'preact/hooks';
import { call } from '../../../shared/bridge';
import { addDays, hourLabel, localDay, longDate, shortDate } from '../../../shared/dates';
import { Markdown } from '../../../shared/markdown';
import { entityType } from '../../../shared/palette';
import type { AppCategoriesConfig, DailyMetrics, HistoricalDay, MetricsRangeItem } from '../../../shared/records';
import { Bar, DayGrid, HeatGrid, Sparkline, TrendChart } from '../charts';
import { AppIcon } from '../kit/app-icon';
import { MonthCalendar } from '../kit/calendar';
import { Card } from '../kit/card';
import { Section } from '../kit/section';
import { useAction, useCommand, type Loaded } from '../use-command';
import { useWidth } from '../use-width';
import {
  againstPriorWeek,
  bestDay,
  daysBetween,
  duration,
  fmt1,
  focusDays,
  focusScore,
  hourWeekdayGrid,
  mean,
  periodRange,
  shareAtLeast,
  streak,
  VALID_DAY_SEC,
  weakestWeekday,
  WEEKDAYS,
  WEEKDAYS_SHORT,
  weekdayIndex,
  type DayValue,
  type PeriodMode,
} from '../stats';
import { MissingModelLine } from '../parts/local-models';
import type { ViewProps } from './types';
import './day-views.css';
import './analytics.css';

/// The figures of a day that the table and the pulse show (a `MetricsRangeItem` or `DailyMetrics`).
type MetricFields = Pick<MetricsRangeItem, 'deep_work_total_min' | 'switches_per_hour' | 'fragmentation_pct'>;
interface Metric {
  key: string;
  label: string;
  unit: string;
  better: 'higher' | 'lower';
  of: (r: MetricFields) => number | null;
}
const METRICS: Metric[] = [
  { key: 'focus', label: 'Focus score', unit: '', better: 'higher', of: (r) => focusScore(r) },
  { key: 'deep', label: 'Deep work', unit: ' min', better: 'higher', of: (r) => r.deep_work_total_min },
  { key: 'switches', label: 'Switches/hr', unit: '', better: 'lower', of: (r) => r.switches_per_hour },
  { key: 'frag', label: 'Fragmentation', unit: '%', better: 'lower', of: (r) => r.fragmentation_pct },
];

/// Per-metric day values from `get_metrics_range` rows; days that do not count are left out.
function metricDays(rows: MetricsRangeItem[], m: Metric): DayValue[] {
  return rows.filter((r) => r.is_valid !== false).map((r) => ({ date: r.date, value: m.of(r) }));
}

function Pulse({ day, rows }: { day: string; rows: MetricsRangeItem[] }) {
  return (
    <div class="pulse" data-testid="pulse">
      {METRICS.map((m) => {
        const ds = metricDays(rows, m);
        const cmp = againstPriorWeek(ds, day);
        const by = new Map(ds.map((d) => [d.date, d.value]));
        const spark = Array.from({ length: 30 }, (_, i) => by.get(addDays(day, i - 29)) ?? null);
        const good = cmp.diff === null || Math.abs(cmp.diff) < 0.05 ? 'same' : cmp.diff > 0 === (m.better === 'higher') ? 'good' : 'bad';
        return (
          <div class="pulse-item" data-metric={m.key}>
            <div class="muted small">{m.label}</div>
            <div class="pulse-value">
              <strong>{cmp.value === null ? '—' : fmt1(cmp.value) + m.unit}</strong>
              {cmp.diff !== null && (
                <span class={'delta ' + good} title={`Prior 7-day average: ${fmt1(cmp.prior)}${m.unit}`}>
                  {cmp.diff > 0 ? '▲' : cmp.diff < 0 ? '▼' : '•'} {fmt1(Math.abs(cmp.diff))}
                </span>
              )}
            </div>
            <div class="muted small">{cmp.prior === null ? 'No prior week to compare' : `vs ${fmt1(cmp.prior)}${m.unit} 7-day avg`}</div>
            <Sparkline values={spark} min={0} width={150} title={`${m.label}, 30 days to ${shortDate(day)}`} />
          </div>
        );
      })}
    </div>
  );
}

function Headlines({ hist }: { hist: Loaded<HistoricalDay[]> }) {
  return (
    <Card title="Headlines" class="wide" testid="headlines">
      <Section state={hist} empty="No analysed days yet" isEmpty={(d) => focusDays(d).every((x) => x.value === null)}>
        {(d) => {
          const all = focusDays(d);
          const last84 = all.slice(-84);
          const s = streak(all);
          const best = bestDay(all);
          const share = shareAtLeast(all, 50);
          const weak = weakestWeekday(all);
          return (
            <div class="headlines">
              <DayGrid
                days={last84}
                title="Focus score per day, last 12 weeks"
                label={(x) => `${shortDate(x.date)}: ${x.value === null ? 'no focus score' : 'focus ' + x.value}`}
              />
              <ul class="headline-list">
                <li data-testid="streak">
                  <strong>{s}-day streak</strong>
                  <span class="muted small">days in a row at focus 50 or more</span>
                </li>
                <li data-testid="best-day">
                  <strong>Best day</strong>
                  <span class="muted small">{best ? `${longDate(best.date)} · focus ${best.value}` : '—'}</span>
                </li>
                <li data-testid="share">
                  <strong>{share === null ? '—' : `${share}%`}</strong>
                  <span class="muted small">of days with a focus score of 50 or more (90 days)</span>
                </li>
                <li data-testid="weakest">
                  <strong>Weakest weekday</strong>
                  <span class="muted small">
                    {weak ? `${WEEKDAYS[weak.weekday]} · focus ${Math.round(weak.mean)} on average` : 'Not enough days yet'}
                  </span>
                </li>
              </ul>
            </div>
          );
        }}
      </Section>
    </Card>
  );
}

/// A stored period insight with a button that asks for a fresh one.
function Insight({ scope, from, to }: { scope: 'metrics' | 'heatmap'; from: string; to: string }) {
  const st = useCommand('get_period_insight', { scope, from, to }, [scope, from, to]);
  const [fresh, setFresh] = useState<{ key: string; text: string } | null>(null);
  const { busy, error, run } = useAction();
  const key = `${scope}|${from}|${to}`;
  const stored = st.data ?? '';
  const text = fresh && fresh.key === key ? fresh.text : stored;
  const generate = () =>
    run(async () => {
      const t = await call('generate_period_insight', { scope, from, to });
      if (t !== undefined) setFresh({ key, text: t });
      else st.reload();
    });
  return (
    <div class="insight-box" data-testid={`insight-${scope}`}>
      {st.error ? (
        <p class="error">{st.error}</p>
      ) : text ? (
        <Markdown text={text} />
      ) : st.loading ? null : (
        <p class="muted small">No insight for this period yet.</p>
      )}
      {error && <p class="error">{error}</p>}
      <button type="button" disabled={busy} onClick={() => void generate()}>
        {busy ? 'Thinking…' : text ? 'Refresh insight' : 'Generate insight'}
      </button>
    </div>
  );
}

function HourGrid({ mode, period }: { mode: PeriodMode; period: { from: string; to: string } }) {
  const [fitRef, fit] = useWidth();
  const [kind, setKind] = useState<'engagement' | 'focus'>('engagement');
  const days = mode === 'week' ? 7 : 30;
  const st = useCommand('get_profile_data', { days }, [days]);
  return (
    <Card
      title="Hours × weekdays"
      class="wide"
      testid="hour-grid"
      action={
        <div class="seg" role="group" aria-label="Grid mode">
          <button type="button" aria-pressed={kind === 'engagement'} onClick={() => setKind('engagement')}>
            Engagement
          </button>
          <button type="button" aria-pressed={kind === 'focus'} onClick={() => setKind('focus')}>
            Focus
          </button>
        </div>
      }
    >
      <Section state={st} empty="No hourly activity in this range yet" isEmpty={(d) => !d || d.heatmap.length === 0}>
        {(d) => (
          <>
            <p class="muted small">
              {kind === 'engagement' ? 'Share of tracked time spent on work' : 'Share of tracked time in deep work'}, last {days} days.
            </p>
            <div class="grid-scroll" ref={fitRef}>
              <HeatGrid
                fit={fit}
                rows={hourWeekdayGrid(d.heatmap, kind)}
                rowLabels={WEEKDAYS_SHORT}
                colLabels={Array.from({ length: 24 }, (_, h) => (h % 3 === 0 ? String(h) : ''))}
                title={`${kind === 'engagement' ? 'Engagement' : 'Focus'} by hour and weekday, last ${days} days`}
                cell={22}
              />
            </div>
            {mode !== 'day' && <Insight key={`h${period.from}${period.to}`} scope="heatmap" from={period.from} to={period.to} />}
          </>
        )}
      </Section>
    </Card>
  );
}

function MetricsTable({
  rows,
  period,
  day,
  hist,
}: {
  rows: MetricsRangeItem[];
  period: { from: string; to: string };
  day: string;
  hist: HistoricalDay[] | undefined;
}) {
  const by = new Map(rows.map((r) => [r.date, r]));
  const from = period.from === period.to ? addDays(day, -6) : period.from;
  const to = period.from === period.to ? day : period.to;
  const dates = daysBetween(from, to).filter((d) => d <= localDay());
  const valid = (d: string) => by.has(d) && by.get(d)?.is_valid !== false;
  const week = daysBetween(addDays(day, -6), day).flatMap((d) => (valid(d) ? [by.get(d)!] : []));
  const h90 = (hist ?? []).flatMap((h) => (h.data && h.data.total_sec >= VALID_DAY_SEC ? [h.data] : []));
  const avgRow = (label: string, list: MetricFields[]) => (
    <tr class="avg">
      <th scope="row">{label}</th>
      {METRICS.map((m) => {
        const v = mean(list.map(m.of));
        return <td>{v === null ? '—' : fmt1(v) + m.unit}</td>;
      })}
    </tr>
  );
  return (
    <table class="metrics-table" data-testid="metrics-table">
      <thead>
        <tr>
          <th scope="col">Day</th>
          {METRICS.map((m) => (
            <th scope="col">{m.label}</th>
          ))}
        </tr>
      </thead>
      <tbody>
        {dates.map((d) => (
          <tr class={valid(d) ? '' : 'muted'} data-date={d}>
            <th scope="row">
              {WEEKDAYS_SHORT[weekdayIndex(d)]} {shortDate(d)}
            </th>
            {METRICS.map((m) => {
              const r = by.get(d);
              return <td>{r ? fmt1(m.of(r)) + m.unit : '—'}</td>;
            })}
          </tr>
        ))}
      </tbody>
      <tfoot>
        {avgRow('Weekly average', week)}
        {avgRow('90-day average', h90)}
      </tfoot>
    </table>
  );
}

/// Category → seconds and application → seconds over the days given.
function categoryTime(metricsList: DailyMetrics[]): { cats: Map<string, number>; apps: Map<string, number> } {
  const cats = new Map<string, number>();
  const apps = new Map<string, number>();
  for (const m of metricsList) {
    for (const [c, s] of Object.entries(m.cat_time)) cats.set(c, (cats.get(c) ?? 0) + s);
    for (const [app, s] of m.top_apps) apps.set(app, (apps.get(app) ?? 0) + s);
  }
  return { cats, apps };
}

/// The category an application is listed under (names compared without letter case), or "other".
export function categoryOf(config: AppCategoriesConfig | undefined, app: string): string {
  const a = app.toLowerCase();
  for (const [cat, entries] of Object.entries(config?.categories ?? {})) {
    for (const e of entries) {
      const names = Array.isArray(e) ? e : [e];
      if (names.some((n) => n.toLowerCase() === a)) return cat;
    }
  }
  return 'other';
}

function Categories({ metricsList, loading, error }: { metricsList: DailyMetrics[]; loading: boolean; error: string | null }) {
  const cfg = useCommand('get_app_categories', {}, []);
  const { cats, apps } = categoryTime(metricsList);
  const total = [...cats.values()].reduce((a, b) => a + b, 0);
  const sorted = [...cats.entries()].sort((a, b) => b[1] - a[1]);
  const appsOf = (cat: string) =>
    [...apps.entries()]
      .filter(([a]) => categoryOf(cfg.data, a) === cat)
      .sort((a, b) => b[1] - a[1])
      .slice(0, 3);
  const nonWork = new Set(cfg.data?.non_work_categories ?? []);
  return (
    <Card title="Top apps by category" testid="categories">
      {error ? (
        <p class="error">{error}</p>
      ) : loading && !metricsList.length ? (
        <div class="muted">Loading…</div>
      ) : sorted.length === 0 ? (
        <p class="empty">No app time in this period</p>
      ) : (
        <div class="cats">
          {sorted.map(([cat, sec]) => (
            <div class="cat" data-category={cat}>
              <Bar
                label={cat + (nonWork.has(cat) ? ' (not work)' : '')}
                value={sec}
                max={total}
                text={`${duration(sec)} · ${Math.round((sec * 100) / Math.max(1, total))}%`}
              />
              <div class="cat-apps">
                {appsOf(cat).map(([a, s]) => (
                  <span class="cat-app">
                    <AppIcon app={a} size={14} /> {a} <span class="muted small">{duration(s)}</span>
                  </span>
                ))}
              </div>
            </div>
          ))}
        </div>
      )}
    </Card>
  );
}

function TopEntities({ from, to }: { from: string; to: string }) {
  const st = useCommand('top_entities_for_range', { startDate: from, endDate: to, limit: 10 }, [from, to]);
  return (
    <Card title="Top entities" testid="top-entities">
      <Section state={st} empty="No entities in this period">
        {(d) => {
          const list = d.map((e) => ({ name: e.name, type: e.entity_type, count: e.count }));
          const max = Math.max(1, ...list.map((e) => e.count));
          // The name has the row's width to itself, its bar and count beneath it.
          return (
            <ul class="entity-rows">
              {list.map((e) => (
                <li class="entity-row" title={`${e.name}: ${e.count}`}>
                  <span class="entity-row-name">
                    {e.name}{' '}
                    <span class="chip-type" style={{ color: entityType(e.type).color }}>
                      {entityType(e.type).label}
                    </span>
                  </span>
                  <span class="bar-track">
                    <span class="bar-fill" style={{ width: `${(e.count * 100) / max}%` }} />
                  </span>
                  <span class="bar-text">{e.count}</span>
                </li>
              ))}
            </ul>
          );
        }}
      </Section>
    </Card>
  );
}

const WORK_TYPES: Record<string, [string, string]> = {
  creator: ['Creator', 'Most of your time goes to making: code, writing or design.'],
  researcher: ['Researcher', 'Browsing and reading take the largest share.'],
  communicator: ['Communicator', 'Conversations and messages lead your days.'],
  universal: ['Universal', 'Your time spreads over many kinds of work.'],
};

function Archetype({ mode, day }: { mode: PeriodMode; day: string }) {
  const summary = useCommand('get_daily_summary', mode === 'day' ? { date: day } : null, [mode, day]);
  const profile = useCommand('get_profile_data', mode === 'day' ? null : { days: mode === 'week' ? 7 : 30 }, [mode]);
  if (mode === 'day') {
    return (
      <Card title="Archetype" testid="archetype">
        <Section state={{ ...summary, data: summary.data?.archetype }} empty="No archetype for this day yet">
          {(a) => (
            <div>
              <strong>{a.title}</strong>
              {a.tags.length > 0 && (
                <div class="tags">
                  {a.tags.map((t) => (
                    <span class="tag">{t}</span>
                  ))}
                </div>
              )}
              <p>{a.description}</p>
            </div>
          )}
        </Section>
      </Card>
    );
  }
  return (
    <Card title="Archetype" testid="archetype">
      <Section
        state={{ ...profile, data: profile.data?.work_profile }}
        empty="No work profile yet"
        isEmpty={(w) => !w || w.days_count === 0}
      >
        {(w) => {
          const [name, text] = WORK_TYPES[w.work_type] ?? WORK_TYPES.universal;
          const peaks = w.peak_hours;
          return (
            <div>
              <strong>{name}</strong>
              <p>{text}</p>
              <p class="muted small">
                Over {w.days_count} analysed days: {fmt1(w.avg_engaged_pct)}% engaged, {fmt1(w.avg_deep_work_min)} min deep work a day
                {peaks.length ? `, strongest hours ${peaks.map((h) => `${h}:00`).join(', ')}` : ''}.
              </p>
            </div>
          );
        }}
      </Section>
    </Card>
  );
}

function Coach({ day }: { day: string }) {
  const st = useCommand('get_coaching_output', { date: day }, [day]);
  const [fresh, setFresh] = useState<{ day: string; text: string } | null>(null);
  const act = useAction();
  const { busy, error } = act;
  const text = fresh && fresh.day === day ? fresh.text : (st.data ?? '');
  const run = () =>
    act.run(async () => {
      const t = await call('run_coaching_agent', { date: day });
      if (t !== undefined) setFresh({ day, text: t });
      else st.reload();
    });
  return (
    <Card title="Coach Mode" class="wide" testid="coach">
      {st.error ? (
        <p class="error">{st.error}</p>
      ) : text ? (
        <Markdown text={text} />
      ) : st.loading ? (
        <div class="muted">Loading…</div>
      ) : (
        <p class="muted">No coaching for this day yet. The coach reads the day’s activity and suggests what to change tomorrow.</p>
      )}
      {error && <p class="error">{error}</p>}
      <button type="button" class={text ? '' : 'primary'} disabled={busy} onClick={() => void run()}>
        {busy ? 'Coaching…' : text ? 'Run again' : 'Run Coach Mode'}
      </button>
    </Card>
  );
}

function TopActivities({ day }: { day: string }) {
  const st = useCommand('get_hourly_anchors', { date: day }, [day]);
  return (
    <Card title="Main activities" testid="activities">
      <Section state={st} empty="No analysed hours on this day">
        {(d) => (
          <ol class="activities">
            {[...d]
              .sort((a, b) => b.duration_min - a.duration_min)
              .slice(0, 6)
              .map((a) => (
                <li>
                  <span class="muted small">{hourLabel(a.hour)}</span> <strong>{a.activity_label}</strong>{' '}
                  <span class="muted small">{Math.round(a.duration_min)} min</span>
                </li>
              ))}
          </ol>
        )}
      </Section>
    </Card>
  );
}

function PeriodNav({ mode, day, onDay }: { mode: PeriodMode; day: string; onDay: (d: string) => void }) {
  const today = localDay();
  const [open, setOpen] = useState(false);
  const range = periodRange(mode, day);
  const step = (dir: number) => {
    let d: string;
    if (mode === 'day') d = addDays(day, dir);
    else if (mode === 'week') d = addDays(day, 7 * dir);
    else {
      const [y, m] = day.split('-').map(Number);
      d = localDay(new Date(y, m - 1 + dir, 1));
      if (dir < 0) d = periodRange('month', d).to;
    }
    onDay(d > today ? today : d);
  };
  const label = mode === 'day' ? (day === today ? 'Today' : longDate(day)) : `${shortDate(range.from)} – ${shortDate(range.to)}`;
  return (
    <div class="day-nav">
      <button type="button" aria-label={`Previous ${mode}`} onClick={() => step(-1)}>
        ‹
      </button>
      <button type="button" class="day-label" aria-expanded={open} onClick={() => setOpen(!open)}>
        {label}
      </button>
      <button type="button" aria-label={`Next ${mode}`} disabled={range.to >= today} onClick={() => step(1)}>
        ›
      </button>
      {day !== today && (
        <button type="button" onClick={() => onDay(today)}>
          Back to today
        </button>
      )}
      {open && (
        <MonthCalendar
          value={day}
          max={today}
          onPick={(d) => {
            setOpen(false);
            onDay(d);
          }}
          onClose={() => setOpen(false)}
        />
      )}
    </div>
  );
}

export default function AnalyticsView(_props: ViewProps) {
  const [trendRef, trendWidth] = useWidth();
  const [mode, setMode] = useState<PeriodMode>('day');
  const [day, setDay] = useState(localDay());
  const period = periodRange(mode, day);
  const rangeFrom = addDays(day, -36) < period.from ? addDays(day, -36) : period.from;
  const range = useCommand('get_metrics_range', { from: rangeFrom, to: period.to }, [rangeFrom, period.to]);
  const hist = useCommand('get_historical_metrics', { days: 90 }, []);
  const daily = useCommand('get_daily_analytics', mode === 'day' ? { date: day } : null, [mode, day]);
  const rows = range.data ?? [];
  const periodRows = rows.filter((r) => r.date >= period.from && r.date <= period.to);
  const periodDates = daysBetween(period.from, period.to);
  const periodMetrics =
    mode === 'day'
      ? daily.data?.metrics
        ? [daily.data.metrics]
        : []
      : (hist.data ?? []).flatMap((h) => (h.data && h.date >= period.from && h.date <= period.to ? [h.data] : []));
  return (
    <section class="view analytics" data-testid="view-pro_analytics">
      <header class="view-head">
        <div>
          <h2>Analytics</h2>
          <p class="muted">How your focus moves across days, weeks and months</p>
        </div>
        <div class="analytics-controls">
          <div class="seg" role="group" aria-label="Period">
            {(['day', 'week', 'month'] as const).map((m) => (
              <button type="button" aria-pressed={mode === m} data-mode={m} onClick={() => setMode(m)}>
                {m[0].toUpperCase() + m.slice(1)}
              </button>
            ))}
          </div>
          <PeriodNav mode={mode} day={day} onDay={setDay} />
        </div>
      </header>
      <MissingModelLine id="embedding" />
      <div class="dash-grid">
        <Card title="Pulse" class="wide" testid="pulse-card">
          <Section state={range} empty="No analysed days around this date" isEmpty={() => rows.length === 0}>
            {() => <Pulse day={mode === 'day' ? day : period.to > localDay() ? localDay() : period.to} rows={rows} />}
          </Section>
        </Card>
        <Headlines hist={hist} />
        {mode !== 'day' && (
          <Card title={mode === 'week' ? 'Week' : 'Month'} class="wide" testid="period-trend">
            <Section state={range} empty="No analysed days in this period" isEmpty={() => periodRows.length === 0}>
              {() => {
                const by = new Map(periodRows.map((r) => [r.date, r]));
                const pick = (f: (r: MetricsRangeItem) => number | null) =>
                  periodDates.map((d) => {
                    const r = by.get(d);
                    return r ? f(r) : null;
                  });
                return (
                  <>
                    <div ref={trendRef}>
                      <TrendChart
                        fit={trendWidth}
                        labels={periodDates.map(shortDate)}
                        series={[
                          { label: 'Focus score', values: pick(focusScore), tone: 'accent' },
                          { label: 'Fragmentation %', values: pick((r) => r.fragmentation_pct), tone: 'second' },
                          { label: 'Switches/hr ×5', values: pick((r) => r.switches_per_hour * 5), tone: 'third' },
                        ]}
                        max={100}
                        title={`Focus score, fragmentation and switches from ${shortDate(period.from)} to ${shortDate(period.to)}`}
                      />
                    </div>
                    <Insight key={`m${period.from}${period.to}`} scope="metrics" from={period.from} to={period.to} />
                  </>
                );
              }}
            </Section>
          </Card>
        )}
        <HourGrid mode={mode} period={period} />
        <Card title="Metrics" class="wide" testid="metrics">
          <Section state={range} empty="No analysed days in this period" isEmpty={() => false}>
            {() => <MetricsTable rows={rows} period={period} day={mode === 'day' ? day : period.to} hist={hist.data} />}
          </Section>
        </Card>
        <Categories
          metricsList={periodMetrics}
          loading={mode === 'day' ? daily.loading : hist.loading}
          error={mode === 'day' ? daily.error : hist.error}
        />
        <TopEntities from={period.from} to={period.to} />
        <Archetype mode={mode} day={day} />
        {mode === 'day' && <TopActivities day={day} />}
        {mode === 'day' && <Coach day={day} />}
      </div>
    </section>
  );
}
