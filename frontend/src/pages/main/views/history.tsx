// Captured records day by day, with a text filter, paging and the screenshot of a chosen record.
import { useEffect, useMemo, useState } from 'preact/hooks';
import { call, errorText } from '../../../shared/bridge';
import { addDays, localClock, localDay, longDate } from '../../../shared/dates';
import type { OcrRecord } from '../../../shared/records';
import { Sparkline } from '../charts';
import { AppIcon } from '../kit/app-icon';
import { Section } from '../kit/section';
import { engagementByDate } from '../stats';
import { useCommand } from '../use-command';
import { groupRecords, recordLines, type RecordRow } from './history-rows';
import type { ViewProps } from './types';
import './day-views.css';
import './history.css';

export const PAGE_SIZE = 50;
/// Records asked for at a time; paging past them asks for more.
export const LOAD_STEP = 500;

type Rec = OcrRecord;

/// The records matching every word of the query in their text, application or window title. A
/// query without a letter or digit matches nothing.
export function filterRecords(list: Rec[], query: string): Rec[] {
  const q = query.trim().toLowerCase();
  if (!q) return list;
  if (!/[\p{L}\p{N}]/u.test(q)) return [];
  const words = q.split(/\s+/);
  return list.filter((r) => {
    const hay = `${r.app}\n${r.window_title}\n${r.ocr_text}`.toLowerCase();
    return words.every((w) => hay.includes(w));
  });
}

function EngagementSpark() {
  const st = useCommand('get_profile_data', { days: 30 }, []);
  const today = localDay();
  const by = engagementByDate(st.data?.heatmap);
  const values = Array.from({ length: 30 }, (_, i) => by.get(addDays(today, i - 29)) ?? null);
  if (st.error) return <p class="error small">{st.error}</p>;
  if (!values.some((v) => v !== null)) return null;
  return (
    <div class="history-spark" data-testid="engagement-spark">
      <span class="muted small">Engagement, last 30 days</span>
      <Sparkline values={values} min={0} max={100} width={200} title="Engagement over the last 30 days" />
    </div>
  );
}

/// What the core answers for a screenshot file that is gone: the capture loop keeps only some of
/// them once their text is read, so most records have none.
export const SCREENSHOT_MISSING = 'No such file or directory';

function Screenshot({ path }: { path: string }) {
  const [st, set] = useState<{ url: string | null; error: string | null; loading: boolean }>({ url: null, error: null, loading: true });
  useEffect(() => {
    if (!path) {
      set({ url: null, error: null, loading: false });
      return;
    }
    let live = true;
    set({ url: null, error: null, loading: true });
    call('read_screenshot', { path }).then(
      (b64) => live && set({ url: b64 ? 'data:image/webp;base64,' + b64 : null, error: null, loading: false }),
      (e) => live && set({ url: null, error: errorText(e), loading: false }),
    );
    return () => void (live = false);
  }, [path]);
  if (st.loading) return <div class="muted">Loading screenshot…</div>;
  if (st.error === SCREENSHOT_MISSING)
    return (
      <p class="empty" data-testid="no-picture">
        No picture kept for this record
      </p>
    );
  if (st.error) return <p class="error">{st.error}</p>;
  if (!st.url) return <p class="empty">No screenshot for this record</p>;
  return <img class="shot" src={st.url} alt="Screenshot of the record" />;
}

/// "10:08–10:15" of a row's captures (newest first), or the one time of a single capture.
function span(row: RecordRow): string {
  const newest = localClock(row.recs[0].datetime);
  const oldest = localClock(row.recs[row.recs.length - 1].datetime);
  return oldest === newest ? newest : `${oldest}–${newest}`;
}

function Detail({ row, index, onIndex, onClose }: { row: RecordRow; index: number; onIndex: (i: number) => void; onClose: () => void }) {
  const rec = row.recs[index];
  const n = row.recs.length;
  return (
    <aside class="card record-detail" data-testid="record-detail">
      <header class="card-head">
        <h3>
          <AppIcon app={rec.app || '?'} size={18} /> {rec.app}
        </h3>
        <button type="button" onClick={onClose} aria-label="Close">
          ×
        </button>
      </header>
      <p class="muted small">
        {longDate(rec.datetime.slice(0, 10))}, {localClock(rec.datetime)}
        {n > 1 && ` · ${n} captures, ${span(row)}`}
      </p>
      {rec.window_title && <p class="rec-window">{rec.window_title}</p>}
      {n > 1 && (
        <div class="pager capture-pager">
          <button type="button" disabled={index + 1 >= n} onClick={() => onIndex(index + 1)}>
            Earlier
          </button>
          <span class="muted small" data-testid="capture-index">
            Capture {n - index} of {n}
          </span>
          <button type="button" disabled={index === 0} onClick={() => onIndex(index - 1)}>
            Later
          </button>
        </div>
      )}
      <Screenshot path={rec.screenshot_path} />
      <h4>Recognised text</h4>
      {rec.ocr_text ? <pre class="ocr">{recordLines(rec)}</pre> : <p class="muted">No text was recognised.</p>}
    </aside>
  );
}

export default function HistoryView(_props: ViewProps) {
  const [limit, setLimit] = useState(LOAD_STEP);
  const st = useCommand('get_recent_records', { limit }, [limit]);
  const [query, setQuery] = useState('');
  const [page, setPage] = useState(0);
  // The chosen row by its newest capture, and which of its captures is shown.
  const [chosen, setChosen] = useState<{ ts: number; index: number } | null>(null);
  const all = useMemo(() => st.data ?? [], [st.data]);
  const rows = useMemo(() => groupRecords(filterRecords(all, query)), [all, query]);
  const pages = Math.max(1, Math.ceil(rows.length / PAGE_SIZE));
  const more = all.length >= limit;
  useEffect(() => setPage(0), [query]);
  const slice = rows.slice(page * PAGE_SIZE, (page + 1) * PAGE_SIZE);
  const chosenRow = chosen ? rows.find((r) => r.recs[0].timestamp === chosen.ts) : undefined;
  const next = () => {
    if (page + 1 < pages) setPage(page + 1);
    else if (more) {
      setLimit(limit + LOAD_STEP);
      setPage(page + 1);
    }
  };
  // Day headers over the page's rows.
  const days: { day: string; rows: RecordRow[] }[] = [];
  for (const r of slice) {
    if (!days.length || days[days.length - 1].day !== r.day) days.push({ day: r.day, rows: [] });
    days[days.length - 1].rows.push(r);
  }
  const today = localDay();
  return (
    <section class="view history" data-testid="view-history">
      <header class="view-head">
        <div>
          <h2>History</h2>
          <p class="muted">Browse your captured activity records</p>
        </div>
        <EngagementSpark />
      </header>
      <div class="history-tools">
        <input
          type="search"
          class="history-filter"
          placeholder="Search OCR text, apps, windows..."
          aria-label="Filter records"
          value={query}
          onInput={(e) => setQuery((e.target as HTMLInputElement).value)}
        />
        <div class="pager">
          <button type="button" disabled={page === 0} onClick={() => setPage(page - 1)}>
            Prev
          </button>
          <span class="muted small" data-testid="page">
            Page {page + 1} of {more ? `${pages}+` : pages}
          </span>
          <button type="button" disabled={!(page + 1 < pages || (more && !query))} onClick={next}>
            Next
          </button>
        </div>
      </div>
      <div class={'history-body' + (chosenRow ? ' with-detail' : '')}>
        <div class="history-list">
          <Section state={st} empty="No activity recorded yet">
            {() =>
              slice.length === 0 ? (
                <p class="empty">{st.loading ? 'Loading…' : 'No records match'}</p>
              ) : (
                days.map((g) => (
                  <div class="history-day" data-day={g.day}>
                    <h3>
                      {g.day === today ? 'Today' : g.day === addDays(today, -1) ? 'Yesterday' : g.day ? longDate(g.day) : 'Unknown day'}
                    </h3>
                    <ul class="history-records">
                      {g.rows.map((r) => {
                        const on = chosenRow === r;
                        return (
                          <li>
                            <button
                              type="button"
                              class={'history-rec' + (on ? ' chosen' : '')}
                              aria-pressed={on}
                              onClick={() => setChosen({ ts: r.recs[0].timestamp, index: 0 })}
                            >
                              <span class="muted small rec-time">{span(r)}</span>
                              <AppIcon app={r.recs[0].app || '?'} size={16} />
                              <span class="rec-app">{r.recs[0].app}</span>
                              <span class="rec-title muted">{r.recs[0].window_title}</span>
                              {r.recs.length > 1 && (
                                <span class="muted small rec-count" title={`${r.recs.length} captures`}>
                                  ×{r.recs.length}
                                </span>
                              )}
                            </button>
                          </li>
                        );
                      })}
                    </ul>
                  </div>
                ))
              )
            }
          </Section>
        </div>
        {chosenRow && chosen && (
          <Detail
            row={chosenRow}
            index={Math.min(chosen.index, chosenRow.recs.length - 1)}
            onIndex={(index) => setChosen({ ts: chosen.ts, index })}
            onClose={() => setChosen(null)}
          />
        )}
      </div>
    </section>
  );
}
