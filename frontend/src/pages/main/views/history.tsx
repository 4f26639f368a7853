// Captured records day by day, with a text filter, paging and the screenshot of a chosen record.
import { useEffect, useMemo, useState } from 'preact/hooks';
import { call, errorText } from '../../../shared/bridge';
import { addDays, localDay, longDay } from '../../../shared/dates';
import type { OcrRecord } from '../../../shared/records';
import { Sparkline } from '../charts';
import { AppIcon } from '../kit/app-icon';
import { Section } from '../kit/section';
import { engagementByDate } from '../stats';
import { useCommand } from '../use-command';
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
  if (st.error) return <p class="error">{st.error}</p>;
  if (!st.url) return <p class="empty">No screenshot for this record</p>;
  return <img class="shot" src={st.url} alt="Screenshot of the record" />;
}

function Detail({ rec, onClose }: { rec: Rec; onClose: () => void }) {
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
      <p class="muted small">{rec.datetime.replace('T', ' ')}</p>
      {rec.window_title && <p class="rec-window">{rec.window_title}</p>}
      <Screenshot path={rec.screenshot_path} />
      <h4>Recognised text</h4>
      {rec.ocr_text ? <pre class="ocr">{rec.ocr_text}</pre> : <p class="muted">No text was recognised.</p>}
    </aside>
  );
}

export default function HistoryView(_props: ViewProps) {
  const [limit, setLimit] = useState(LOAD_STEP);
  const st = useCommand('get_recent_records', { limit }, [limit]);
  const [query, setQuery] = useState('');
  const [page, setPage] = useState(0);
  const [chosen, setChosen] = useState<Rec | null>(null);
  const all = useMemo(() => st.data ?? [], [st.data]);
  const shown = useMemo(() => filterRecords(all, query), [all, query]);
  const pages = Math.max(1, Math.ceil(shown.length / PAGE_SIZE));
  const more = all.length >= limit;
  useEffect(() => setPage(0), [query]);
  const slice = shown.slice(page * PAGE_SIZE, (page + 1) * PAGE_SIZE);
  const next = () => {
    if (page + 1 < pages) setPage(page + 1);
    else if (more) {
      setLimit(limit + LOAD_STEP);
      setPage(page + 1);
    }
  };
  // Day headers over the page's records.
  const groups: { day: string; recs: Rec[] }[] = [];
  for (const r of slice) {
    const day = r.datetime.slice(0, 10);
    if (!groups.length || groups[groups.length - 1].day !== day) groups.push({ day, recs: [] });
    groups[groups.length - 1].recs.push(r);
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
      <div class={'history-body' + (chosen ? ' with-detail' : '')}>
        <div class="history-list">
          <Section state={st} empty="No activity recorded yet">
            {() =>
              slice.length === 0 ? (
                <p class="empty">{st.loading ? 'Loading…' : 'No records match'}</p>
              ) : (
                groups.map((g) => (
                  <div class="history-day" data-day={g.day}>
                    <h3>
                      {g.day === today ? 'Today' : g.day === addDays(today, -1) ? 'Yesterday' : g.day ? longDay(g.day) : 'Unknown day'}
                    </h3>
                    <ul class="history-records">
                      {g.recs.map((r) => (
                        <li>
                          <button
                            type="button"
                            class={'history-rec' + (chosen === r ? ' chosen' : '')}
                            aria-pressed={chosen === r}
                            onClick={() => setChosen(r)}
                          >
                            <span class="muted small rec-time">{r.datetime.slice(11, 16)}</span>
                            <AppIcon app={r.app || '?'} size={16} />
                            <span class="rec-app">{r.app}</span>
                            <span class="rec-title muted">{r.window_title}</span>
                          </button>
                        </li>
                      ))}
                    </ul>
                  </div>
                ))
              )
            }
          </Section>
        </div>
        {chosen && <Detail rec={chosen} onClose={() => setChosen(null)} />}
      </div>
    </section>
  );
}
