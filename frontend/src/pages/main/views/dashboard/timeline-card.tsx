// The day's hours: a column chart, then each hour's anchors, failed hours with "Retry this hour",
// and hours still waiting for analysis.
import { useEffect, useState } from 'preact/hooks';
import { call, errorText } from '../../../../shared/bridge';
import { clockTime, hourLabel, localDay, longDate } from '../../../../shared/dates';
import type { HourlyAnchor, HourlyProblem } from '../../../../shared/records';
import { HourlyTimeline, type TimelineHour } from '../../charts';
import { AppIcon } from '../../kit/app-icon';
import { Card } from '../../kit/card';
import { modelOf, useLocalModels } from '../../parts/local-models';
import { type Loaded } from '../../use-command';
import { useWidth } from '../../use-width';

const anchorLabel = (a: HourlyAnchor) => a.activity_label || 'Activity';

/// Anchors and problems of a day as timeline hours, from the first to the last hour with anything.
export function timelineHours(anchors: HourlyAnchor[], problems: HourlyProblem[]): TimelineHour[] {
  const by = new Map<number, TimelineHour>();
  const at = (h: number) => {
    let x = by.get(h);
    if (!x) by.set(h, (x = { hour: h, minutes: 0, anchors: [] }));
    return x;
  };
  for (const a of anchors) {
    if (!Number.isInteger(a.hour) || a.hour < 0 || a.hour > 23) continue;
    const x = at(a.hour);
    x.minutes += a.duration_min;
    x.anchors.push({ label: anchorLabel(a), minutes: a.duration_min });
  }
  for (const p of problems) {
    if (!Number.isInteger(p.hour) || p.hour < 0 || p.hour > 23) continue;
    at(p.hour).problem = p.kind === 'missing' ? 'missing' : 'error';
  }
  if (by.size === 0) return [];
  const hs = [...by.keys()];
  const out: TimelineHour[] = [];
  // A working day's span at least, so a single hour does not fill the chart.
  for (let h = Math.min(8, ...hs); h <= Math.max(18, ...hs); h++) out.push(by.get(h) ?? { hour: h, minutes: 0, anchors: [] });
  return out;
}

function HourProblem({ p, retrying, onRetry }: { p: HourlyProblem; retrying: number | null; onRetry: () => void }) {
  if (p.kind === 'error')
    return (
      <div class="problem" data-testid="hour-problem">
        <span>
          Analysis of this hour failed{p.attempts > 0 ? ` after ${p.attempts} attempt${p.attempts === 1 ? '' : 's'}` : ''}
          {p.reason ? `: ${p.reason}.` : '.'}
        </span>
        <button type="button" disabled={retrying !== null} onClick={onRetry}>
          {retrying === p.hour ? 'Retrying…' : 'Retry this hour'}
        </button>
      </div>
    );
  return (
    <div class="problem missing muted">
      {p.reason
        ? `Waiting for analysis: ${p.reason}.`
        : p.retryable && typeof p.next_attempt_ts === 'number'
          ? `Waiting for analysis (next run at ${clockTime(p.next_attempt_ts)}).`
          : 'This hour was captured but not analysed.'}
    </div>
  );
}

/// An empty today: hours are analysed once they are over, unless the analysis model is missing,
/// in which case waiting will not fill anything in.
function WarmingUp() {
  const models = useLocalModels();
  if (modelOf(models, 'embedding')?.state === 'missing')
    return (
      <div class="warming" data-testid="warming-up" data-model="missing">
        <strong>No hour can be analysed yet</strong>
        <span class="muted">
          The analysis model is not on this computer, so the timeline stays empty until it is set up. Recording and search still work.
        </span>
      </div>
    );
  return (
    <div class="warming" data-testid="warming-up">
      <strong>The day is still warming up</strong>
      <span class="muted">Each hour is analysed once it is over; the timeline fills in from there.</span>
    </div>
  );
}

export function TimelineCard({
  day,
  anchors,
  problems,
}: {
  day: string;
  anchors: Loaded<HourlyAnchor[]>;
  problems: Loaded<HourlyProblem[]>;
}) {
  const [selected, setSelected] = useState<number | null>(null);
  const [retrying, setRetrying] = useState<number | null>(null);
  const [retryError, setRetryError] = useState<{ hour: number; text: string } | null>(null);
  const [fitRef, fit] = useWidth();
  useEffect(() => setSelected(null), [day]);
  const aList = anchors.data ?? [];
  const pList = problems.data ?? [];
  const hours = timelineHours(aList, pList);
  const retry = async (hour: number) => {
    setRetrying(hour);
    setRetryError(null);
    try {
      await call('hourly_recompute', { date: day, hour });
      anchors.reload();
      problems.reload();
    } catch (e) {
      setRetryError({ hour, text: errorText(e) });
    } finally {
      setRetrying(null);
    }
  };
  const shown = [...hours].reverse().filter((h) => (selected === null ? h.anchors.length > 0 || h.problem : h.hour === selected));
  return (
    <Card title="Activity Timeline" class="wide" testid="timeline">
      {anchors.error ? (
        <p class="error">{anchors.error}</p>
      ) : anchors.loading && anchors.data === undefined ? (
        <div class="muted">Loading…</div>
      ) : hours.length === 0 ? (
        day === localDay() ? (
          <WarmingUp />
        ) : (
          <p class="empty">No activity recorded for this day</p>
        )
      ) : (
        <>
          <div class="timeline-scroll" ref={fitRef}>
            <HourlyTimeline
              fit={fit}
              hours={hours}
              title={`Activity by hour on ${longDate(day)}`}
              selected={selected}
              onSelect={(h) => setSelected(selected === h ? null : h)}
            />
          </div>
          {problems.error && <p class="error">{problems.error}</p>}
          <ol class="hours">
            {shown.map((h) => {
              const p = pList.find((x) => x.hour === h.hour);
              return (
                <li class="hour" data-hour={h.hour}>
                  <div class="hour-time">{hourLabel(h.hour)}</div>
                  <div class="hour-body">
                    {aList
                      .filter((a) => a.hour === h.hour)
                      .sort((a, b) => a.rank - b.rank)
                      .map((a) => (
                        <div class="anchor">
                          <div class="anchor-head">
                            {a.top_app && <AppIcon app={a.top_app} size={16} />}
                            <strong>{anchorLabel(a)}</strong>
                            <span class="muted small">
                              {Math.round(a.duration_min)} min{a.top_app ? ' · ' + a.top_app : ''}
                            </span>
                          </div>
                          {a.activity_summary && <p class="anchor-summary">{a.activity_summary}</p>}
                        </div>
                      ))}
                    {p && <HourProblem p={p} retrying={retrying} onRetry={() => void retry(h.hour)} />}
                    {retryError && retryError.hour === h.hour && <p class="error">{retryError.text}</p>}
                    {!p && h.anchors.length === 0 && <span class="muted small">Nothing analysed in this hour.</span>}
                  </div>
                </li>
              );
            })}
          </ol>
        </>
      )}
    </Card>
  );
}
