// The day at a glance: focus score, activity timeline with anchors and failed hours, summary, top
// applications, goals, entities, recent records, sparklines, the MCP card and the image of the day.
import { useEffect, useMemo, useState } from 'preact/hooks';
import { call, errorText, isDemoMode } from '../../../shared/bridge';
import { entityType } from '../../../shared/palette';
import { HourlyTimeline, Sparkline, type TimelineHour } from '../charts';
import { addDays, localDay, Section, toast, useAction, useCommand } from '../common';
import { navigate } from '../nav';
import { duration, fmt1, focusScore } from '../stats';
import { AppIcon, arr, DayNav, numOr, str, Card } from './day-parts';
import type { ViewProps } from './types';
import './dashboard.css';

/// A day needs this much activity before a picture can be asked for by hand.
export const MANUAL_IMAGE_MIN_SEC = 3600;

function greeting(now = new Date()): string {
  const h = now.getHours();
  return h < 5 ? 'Good evening' : h < 12 ? 'Good morning' : h < 18 ? 'Good afternoon' : 'Good evening';
}


function FocusCard({ metrics, loading, error }: { metrics: any; loading: boolean; error: string | null }) {
  const score = metrics ? focusScore(metrics) : null;
  return (
    <Card title="Focus score" testid="focus-score">
      {error ? (
        <p class="error">{error}</p>
      ) : loading && !metrics ? (
        <div class="muted">Loading…</div>
      ) : (
        <>
          <div class="focus-value" aria-label={score === null ? 'No focus score yet' : `Focus score ${score} of 100`}>
            <strong>{score ?? '—'}</strong>
            <span class="muted">/ 100</span>
          </div>
          <div class="focus-scale" title="Focus score: low → high">
            <span class="focus-scale-bar">{score !== null && <i style={{ left: `${score}%` }} />}</span>
            <span class="muted small">Focus score: low → high</span>
          </div>
          <p class="muted small help">Half deep work (4 hours is full marks), three tenths few app switches, one fifth unbroken time.</p>
          {metrics && (
            <dl class="facts">
              <div><dt>Tracked</dt><dd>{duration(numOr(metrics.total_sec))}</dd></div>
              <div><dt>Deep work</dt><dd>{fmt1(metrics.deep_work_total_min)} min</dd></div>
              <div><dt>Switches/hr</dt><dd>{fmt1(metrics.switches_per_hour)}</dd></div>
              <div><dt>Fragmentation</dt><dd>{fmt1(metrics.fragmentation_pct)}%</dd></div>
            </dl>
          )}
        </>
      )}
    </Card>
  );
}

function Sparklines({ day }: { day: string }) {
  const from = addDays(day, -29);
  const st = useCommand<any[]>('get_metrics_range', { from, to: day }, [day]);
  const rows = arr(st.data);
  const byDate = new Map(rows.map((r: any) => [str(r?.date), r]));
  const days = Array.from({ length: 30 }, (_, i) => addDays(from, i));
  const pick = (f: (r: any) => number | null) => days.map((d) => (byDate.has(d) ? f(byDate.get(d)) : null));
  return (
    <Card title="Last 30 days" testid="sparklines">
      <Section state={st} empty="No analysed days in the last 30 days" isEmpty={() => rows.length === 0}>
        {() => (
          <div class="sparks">
            <div><span class="muted small">Focus score</span><Sparkline values={pick(focusScore)} min={0} max={100} title="Focus score, last 30 days" /></div>
            <div><span class="muted small">Deep work (min)</span><Sparkline values={pick((r) => numOr(r.deep_work_total_min))} min={0} title="Deep work minutes, last 30 days" /></div>
            <div><span class="muted small">Switches/hr</span><Sparkline values={pick((r) => numOr(r.switches_per_hour))} min={0} title="App switches per hour, last 30 days" /></div>
          </div>
        )}
      </Section>
    </Card>
  );
}

/// Anchors and problems of a day as timeline hours, from the first to the last hour with anything.
export function timelineHours(anchors: any[], problems: any[]): TimelineHour[] {
  const by = new Map<number, TimelineHour>();
  const at = (h: number) => {
    let x = by.get(h);
    if (!x) by.set(h, (x = { hour: h, minutes: 0, anchors: [] }));
    return x;
  };
  for (const a of anchors) {
    const h = numOr(a?.hour, -1);
    if (!Number.isInteger(h) || h < 0 || h > 23) continue;
    const x = at(h);
    x.minutes += numOr(a.duration_min);
    x.anchors.push({ label: str(a.activity_label) || str(a.title) || 'Activity', minutes: numOr(a.duration_min) });
  }
  for (const p of problems) {
    const h = numOr(p?.hour, -1);
    if (!Number.isInteger(h) || h < 0 || h > 23) continue;
    at(h).problem = p.kind === 'missing' ? 'missing' : 'error';
  }
  if (by.size === 0) return [];
  const hs = [...by.keys()];
  const out: TimelineHour[] = [];
  // A working day's span at least, so a single hour does not fill the chart.
  for (let h = Math.min(8, ...hs); h <= Math.max(18, ...hs); h++) out.push(by.get(h) ?? { hour: h, minutes: 0, anchors: [] });
  return out;
}

function Timeline({ day, anchors, problems }: { day: string; anchors: ReturnType<typeof useCommand>; problems: ReturnType<typeof useCommand> }) {
  const [selected, setSelected] = useState<number | null>(null);
  const [retrying, setRetrying] = useState<number | null>(null);
  const [retryError, setRetryError] = useState<{ hour: number; text: string } | null>(null);
  useEffect(() => setSelected(null), [day]);
  const aList = arr(anchors.data);
  const pList = arr(problems.data);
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
  const hh = (h: number) => `${String(h).padStart(2, '0')}:00`;
  return (
    <Card title="Activity Timeline" class="wide" testid="timeline">
      {anchors.error ? (
        <p class="error">{anchors.error}</p>
      ) : anchors.loading && anchors.data === undefined ? (
        <div class="muted">Loading…</div>
      ) : hours.length === 0 ? (
        day === localDay() ? (
          <div class="warming" data-testid="warming-up">
            <strong>The day is still warming up</strong>
            <span class="muted">Each hour is analysed once it is over; the timeline fills in from there.</span>
          </div>
        ) : (
          <p class="empty">No activity recorded for this day</p>
        )
      ) : (
        <>
          <div class="timeline-scroll">
            <HourlyTimeline hours={hours} title={`Activity by hour on ${day}`} selected={selected} onSelect={(h) => setSelected(selected === h ? null : h)} />
          </div>
          {problems.error && <p class="error">{problems.error}</p>}
          <ol class="hours">
            {shown.map((h) => {
              const p = pList.find((x: any) => x?.hour === h.hour);
              return (
                <li class="hour" data-hour={h.hour}>
                  <div class="hour-time">{hh(h.hour)}</div>
                  <div class="hour-body">
                    {aList
                      .filter((a: any) => a?.hour === h.hour)
                      .sort((a: any, b: any) => numOr(a.rank) - numOr(b.rank))
                      .map((a: any) => (
                        <div class="anchor">
                          <div class="anchor-head">
                            {str(a.top_app) && <AppIcon app={str(a.top_app)} size={16} />}
                            <strong>{str(a.activity_label) || str(a.title) || 'Activity'}</strong>
                            <span class="muted small">{Math.round(numOr(a.duration_min))} min{str(a.top_app) ? ' · ' + str(a.top_app) : ''}</span>
                          </div>
                          {str(a.activity_summary) && <p class="anchor-summary">{str(a.activity_summary)}</p>}
                        </div>
                      ))}
                    {p && p.kind === 'error' && (
                      <div class="problem" data-testid="hour-problem">
                        <span>Analysis of this hour failed{numOr(p.attempts) > 0 ? ` after ${numOr(p.attempts)} attempt${numOr(p.attempts) === 1 ? '' : 's'}` : ''}.</span>
                        <button type="button" disabled={retrying !== null} onClick={() => void retry(h.hour)}>
                          {retrying === h.hour ? 'Retrying…' : 'Retry this hour'}
                        </button>
                      </div>
                    )}
                    {p && p.kind === 'missing' && (
                      <div class="problem missing muted">
                        {p.retryable && typeof p.next_attempt_ts === 'number'
                          ? `Waiting for analysis (next run at ${new Date(p.next_attempt_ts * 1000).toLocaleTimeString([], { hour: '2-digit', minute: '2-digit' })}).`
                          : 'This hour was captured but not analysed.'}
                      </div>
                    )}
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

function SummaryCard({ st }: { st: ReturnType<typeof useCommand> }) {
  return (
    <Card title="Summary" class="wide" testid="summary">
      <Section state={st} empty="No summary for this day yet" isEmpty={(d) => !d || typeof d !== 'object'}>
        {(d) => {
          const arch = d.archetype && typeof d.archetype === 'object' ? d.archetype : null;
          return (
            <div class="summary">
              {arr(d.bullets).length > 0 && (
                <ul class="bullets">
                  {arr<string>(d.bullets).map((b) => <li>{str(b)}</li>)}
                </ul>
              )}
              {arch && (
                <div class="archetype">
                  <div class="label">Archetype</div>
                  <strong>{str(arch.title) || str(arch.name)}</strong>
                  {arr(arch.tags).length > 0 && <div class="tags">{arr<string>(arch.tags).map((t) => <span class="tag">{str(t)}</span>)}</div>}
                  {str(arch.description) && <p>{str(arch.description)}</p>}
                </div>
              )}
              {str(d.main_insight) && (
                <div class="insight">
                  <div class="label">Lingering insight</div>
                  <p>{str(d.main_insight)}</p>
                </div>
              )}
              {str(d.main_open_question) && (
                <div class="question">
                  <div class="label">Open question</div>
                  <p>{str(d.main_open_question)}</p>
                </div>
              )}
            </div>
          );
        }}
      </Section>
    </Card>
  );
}

function TopApps({ metrics, isToday, loading, error }: { metrics: any; isToday: boolean; loading: boolean; error: string | null }) {
  const apps = arr<any>(metrics?.top_apps)
    .map((p) => (Array.isArray(p) ? { app: str(p[0]), sec: numOr(p[1]) } : { app: str(p?.app ?? p?.name), sec: numOr(p?.seconds, numOr(p?.minutes) * 60) }))
    .filter((a) => a.app)
    .slice(0, 6);
  const max = Math.max(1, ...apps.map((a) => a.sec));
  return (
    <Card title={isToday ? 'Top Apps Today' : 'Top Apps'} testid="top-apps">
      {error ? (
        <p class="error">{error}</p>
      ) : loading && !metrics ? (
        <div class="muted">Loading…</div>
      ) : apps.length === 0 ? (
        <p class="empty">No app time recorded yet</p>
      ) : (
        <ul class="apps">
          {apps.map((a) => (
            <li>
              <AppIcon app={a.app} />
              <span class="app-name">{a.app}</span>
              <span class="bar-track"><span class="bar-fill" style={{ width: `${(a.sec * 100) / max}%` }} /></span>
              <span class="muted small">{duration(a.sec)}</span>
            </li>
          ))}
        </ul>
      )}
    </Card>
  );
}

const GOAL_STATUS: Record<string, string> = { worked_on: 'Done', manually_closed: 'Closed', briefly_touched: 'Touched', no_evidence: 'No evidence yet' };

function Goals({ day, isToday }: { day: string; isToday: boolean }) {
  const st = useCommand<any>('load_goals', { date: day }, [day]);
  const list = (d: any) => (Array.isArray(d) ? d : arr(d?.goals));
  return (
    <Card title={isToday ? "Today's Goals" : 'Goals'} testid="goals" action={<button type="button" class="link" onClick={() => navigate('goals')}>Open Goals</button>}>
      <Section state={st} empty="No goals for this day" isEmpty={(d) => list(d).length === 0}>
        {(d) => (
          <ul class="goal-list">
            {list(d).map((g: any) => {
              const status = str(g?.status);
              const done = status === 'worked_on' || status === 'manually_closed' || g?.done === true;
              return (
                <li class={done ? 'done' : ''}>
                  <span class="goal-mark" aria-hidden="true">{done ? '✓' : '○'}</span>
                  <span>{str(g?.label) || str(g?.text)}</span>
                  {status && <span class="muted small">{GOAL_STATUS[status] ?? status}</span>}
                </li>
              );
            })}
          </ul>
        )}
      </Section>
    </Card>
  );
}

function dayBounds(day: string): [number, number] {
  const [y, m, d] = day.split('-').map(Number);
  return [new Date(y, m - 1, d).getTime() / 1000, new Date(y, m - 1, d + 1).getTime() / 1000];
}

function Entities({ day }: { day: string }) {
  const st = useCommand<any[]>('list_entities_summary', { sort: 'recent', limit: 200 }, []);
  const [lo, hi] = dayBounds(day);
  const list = arr<any>(st.data).filter((e) => numOr(e?.last_updated) >= lo && numOr(e?.last_updated) < hi).slice(0, 24);
  return (
    <Card title="Entities" testid="entities" action={<button type="button" class="link" onClick={() => navigate('knowledge')}>Memory graph</button>}>
      <Section state={st} empty="No entities seen on this day" isEmpty={() => list.length === 0}>
        {() => (
          <div class="chips">
            {list.map((e) => {
              const t = entityType(str(e.entity_type));
              const name = str(e.canonical_name);
              return (
                <button type="button" class="chip" style={{ borderColor: t.color, background: t.soft }} title={str(e.brief_def) || name} onClick={() => navigate('knowledge', { entityName: name })}>
                  <span class="chip-type" style={{ color: t.color }}>{t.label}</span>
                  <span>{name}</span>
                </button>
              );
            })}
          </div>
        )}
      </Section>
    </Card>
  );
}

function RecentRecords() {
  const st = useCommand<any[]>('get_recent_records', { limit: 6 }, []);
  return (
    <Card title="Recent records" testid="recent-records" action={<button type="button" class="link" data-testid="open-history" onClick={() => navigate('history')}>Open History</button>}>
      <Section state={st} empty="No activity recorded yet">
        {(d) => (
          <ul class="records">
            {arr<any>(d).map((r) => (
              <li>
                <AppIcon app={str(r?.app) || str(r?.app_name) || '?'} size={16} />
                <span class="rec-app">{str(r?.app) || str(r?.app_name)}</span>
                <span class="rec-title muted">{str(r?.window_title)}</span>
                <span class="muted small">{str(r?.datetime).slice(11, 16)}</span>
              </li>
            ))}
          </ul>
        )}
      </Section>
    </Card>
  );
}

function McpCard() {
  const st = useCommand<any>('get_mcp_status', {}, []);
  const [status, setStatus] = useState<any>(undefined);
  const { busy, error, run } = useAction();
  const cur = status ?? st.data;
  const act = (cmd: 'start_mcp_server' | 'stop_mcp_server') =>
    run(async () => {
      const s = await call(cmd);
      if (s && typeof s === 'object') setStatus(s);
      else st.reload();
    });
  return (
    <Card title="MCP server" testid="mcp-card" action={<button type="button" class="link" onClick={() => navigate('mcp')}>Details</button>}>
      <Section state={{ ...st, data: cur, error: status ? null : st.error }} empty="MCP status unavailable" isEmpty={(d) => !d || typeof d !== 'object'}>
        {(d) => (
          <div class="mcp">
            <p>
              <span class={'dot ' + (d.running ? 'on' : 'off')} aria-hidden="true" /> {d.running ? 'Running' : 'Stopped'}
              {d.running && str(d.endpoint) && <code class="small"> {str(d.endpoint)}</code>}
            </p>
            {str(d.last_error) && <p class="error">{str(d.last_error)}</p>}
            <button type="button" class={d.running ? '' : 'primary'} disabled={busy} onClick={() => void act(d.running ? 'stop_mcp_server' : 'start_mcp_server')}>
              {d.running ? 'Stop' : 'Start'}
            </button>
          </div>
        )}
      </Section>
      {error && <p class="error">{error}</p>}
    </Card>
  );
}

/// Whether a picture may be asked for by hand: today, at least an hour of activity, and the day's
/// analytics stored.
export function canGenerateImage(day: string, metrics: any): boolean {
  return day === localDay() && !!metrics && numOr(metrics.total_sec) >= MANUAL_IMAGE_MIN_SEC;
}

function DailyImage({ day, metrics, archetype }: { day: string; metrics: any; archetype: string }) {
  const info = useCommand<any>('daily_image_get', { date: day }, [day]);
  const [png, setPng] = useState<{ day: string; url: string | null; error: string | null } | null>(null);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const ok = info.data && typeof info.data === 'object' && str(info.data.status) !== 'lost';
  useEffect(() => {
    setPng(null);
    setError(null);
    if (!ok) return;
    // The tour's sample day points at a picture shipped with the pages.
    if (isDemoMode() && /^\/[\w.-]+\.png$/.test(str(info.data.image_path))) {
      setPng({ day, url: str(info.data.image_path), error: null });
      return;
    }
    let live = true;
    call('daily_image_read_png', { date: day }).then(
      (b64) => live && setPng({ day, url: typeof b64 === 'string' && b64 ? 'data:image/png;base64,' + b64 : null, error: null }),
      (e) => live && setPng({ day, url: null, error: errorText(e) }),
    );
    return () => void (live = false);
  }, [day, ok, info.data]);
  const generate = async () => {
    setBusy(true);
    setError(null);
    try {
      await call('daily_image_generate');
      info.reload();
    } catch (e) {
      setError(errorText(e));
    } finally {
      setBusy(false);
    }
  };
  const copy = async () => {
    if (!png?.url) return;
    try {
      await call('copy_png_to_clipboard', { dataUrl: png.url });
      toast('Image copied');
    } catch (e) {
      toast('Failed to copy: ' + errorText(e));
    }
  };
  const share = () => {
    const text = `My day${archetype ? ` as "${archetype}"` : ''}, drawn by ORVO.AI`;
    void call('open_external_url', { url: 'https://x.com/intent/post?text=' + encodeURIComponent(text) }).catch((e) => setError(errorText(e)));
  };
  const allowed = canGenerateImage(day, metrics);
  return (
    <Card title="Image of the day" testid="daily-image">
      {info.error ? (
        <p class="error">{info.error}</p>
      ) : info.loading && info.data === undefined ? (
        <div class="muted">Loading…</div>
      ) : ok ? (
        <div class="daily-image">
          {png?.url ? <img src={png.url} alt={`Image of ${day}`} /> : png?.error ? <p class="error">{png.error}</p> : png ? <p class="empty">The picture file is missing</p> : <div class="muted">Loading…</div>}
          <div class="row">
            <button type="button" disabled={!png?.url?.startsWith('data:')} onClick={() => void copy()}>Copy image</button>
            <button type="button" disabled={!png?.url} onClick={share}>Share</button>
          </div>
        </div>
      ) : day === localDay() ? (
        <div class="daily-image-empty">
          <p>Make a visual fingerprint of the day?</p>
          <button type="button" class="primary" disabled={!allowed || busy} onClick={() => void generate()}>{busy ? 'Generating…' : 'Generate'}</button>
          <p class="muted small">
            {allowed ? 'It is also made on its own at the end of a day with at least 4 hours of activity.' : 'Needs at least 1 hour of activity and the day’s analytics first. Days with at least 4 hours of activity get one on their own at the end of the day.'}
          </p>
        </div>
      ) : (
        <p class="empty">{info.data && str(info.data.status) === 'lost' ? 'The picture of this day could not be retrieved' : 'No image for this day'}</p>
      )}
      {error && <p class="error">{error}</p>}
    </Card>
  );
}

export default function DashboardView(_props: ViewProps) {
  const today = localDay();
  const [day, setDay] = useState(today);
  const isToday = day === today;
  const analytics = useCommand<any>('get_daily_analytics', { date: day }, [day]);
  const anchors = useCommand<any[]>('get_hourly_anchors', { date: day }, [day]);
  const problems = useCommand<any[]>('get_hourly_problems', { date: day }, [day]);
  const summary = useCommand<any>('get_daily_summary', { date: day }, [day]);
  const profile = useCommand<any>('get_user_profile', {}, []);
  const metrics = analytics.data && typeof analytics.data === 'object' ? analytics.data.metrics ?? null : null;
  const name = str(profile.data?.name).trim();
  const archetype = useMemo(() => str(summary.data?.archetype?.title), [summary.data]);
  return (
    <section class="view dashboard" data-testid="view-dashboard">
      <header class="view-head">
        <div>
          <h2>{name ? `${greeting()}, ${name}` : 'Dashboard'}</h2>
          <p class="muted">{isToday ? 'Your day at a glance' : 'A look back at a past day'}</p>
        </div>
        <DayNav day={day} onChange={setDay} />
      </header>
      <div class="dash-grid">
        <FocusCard metrics={metrics} loading={analytics.loading} error={analytics.error} />
        <Sparklines day={day} />
        <TopApps metrics={metrics} isToday={isToday} loading={analytics.loading} error={analytics.error} />
        <Timeline day={day} anchors={anchors} problems={problems} />
        <SummaryCard st={summary} />
        <Goals day={day} isToday={isToday} />
        <DailyImage day={day} metrics={metrics} archetype={archetype} />
        <Entities day={day} />
        <McpCard />
        <RecentRecords />
      </div>
    </section>
  );
}
