// The journal: a day's episodes with their actions, entities and open questions, a day tree,
// search over all episodes and a memory agent.
import { useEffect, useMemo, useRef, useState } from 'preact/hooks';
import { call, channel, errorText, inShell } from '../../../shared/bridge';
import { isObject } from '../../../shared/checks';
import { dayHour, hourLabel, isDay, longDate, monthTitle, shortDate } from '../../../shared/dates';
import { Markdown } from '../../../shared/markdown';
import type { DayPayload, EpisodeView, ExpansionDateCount, OpenQuestion } from '../../../shared/records';
import { Snippet } from '../kit/snippet';
import { navigate } from '../nav';
import { useCommand } from '../use-command';
import { MissingModelLine } from '../parts/local-models';
import type { ViewProps } from './types';
import { episodeKey, hasWordChar, useDebounced, useSearchShortcut, type EpisodeRef } from './memory-common';
import './journal.css';

const sameName = (a: string, b: string) => a.toLocaleLowerCase() === b.toLocaleLowerCase();

/// The episode of a deep link (outside input: the address or an app link in rendered text).
function readEpisode(v: unknown): EpisodeRef | null {
  if (!isObject(v)) return null;
  const o = v;
  const hour = Number(o.hour);
  const rank = Number(o.anchor_rank ?? o.anchorRank);
  return Number.isInteger(hour) && Number.isInteger(rank) ? { hour, anchor_rank: rank } : null;
}

function DayTree({ dates, current, onPick }: { dates: ExpansionDateCount[]; current: string | null; onPick: (d: string) => void }) {
  const months = useMemo(() => {
    const m = new Map<string, ExpansionDateCount[]>();
    for (const d of dates) {
      const k = d.date.slice(0, 7);
      m.set(k, [...(m.get(k) ?? []), d]);
    }
    return [...m.entries()];
  }, [dates]);
  const [closed, setClosed] = useState<Set<string>>(new Set());
  return (
    <nav class="day-tree" aria-label="Days" data-testid="day-tree">
      {months.map(([ym, days]) => {
        const open = !closed.has(ym) || days.some((d) => d.date === current);
        return (
          <div key={ym}>
            <button
              class="month"
              aria-expanded={open}
              onClick={() =>
                setClosed((s) => {
                  const n = new Set(s);
                  if (!n.delete(ym)) n.add(ym);
                  return n;
                })
              }
            >
              {open ? '▾' : '▸'} {monthTitle(ym)}
            </button>
            {open && (
              <ul>
                {days.map((d) => (
                  <li key={d.date}>
                    <button
                      class="day"
                      data-date={d.date}
                      aria-current={d.date === current ? 'date' : undefined}
                      onClick={() => onPick(d.date)}
                    >
                      <span>{shortDate(d.date)}</span>
                      <span class="muted">{d.episode_count}</span>
                    </button>
                  </li>
                ))}
              </ul>
            )}
          </div>
        );
      })}
    </nav>
  );
}

function Episode(props: {
  date: string;
  ep: EpisodeView;
  focused: boolean;
  onToggle: (q: OpenQuestion) => void;
  onEntity: (n: string) => void;
  busy: Set<string>;
}) {
  const { ep } = props;
  const ref = useRef<HTMLElement>(null);
  useEffect(() => {
    if (props.focused) ref.current?.scrollIntoView({ block: 'start' });
  }, [props.focused]);
  const whatDone = ep.what_done;
  const entities = ep.entities;
  const questions = ep.open_questions;
  return (
    <article ref={ref} class={`episode card${props.focused ? ' focused' : ''}`} data-episode={episodeKey(ep)}>
      <header>
        <span class="ep-hour">{hourLabel(ep.hour)}</span>
        <h3>{ep.title || 'Untitled episode'}</h3>
      </header>
      {ep.gist && <p class="gist">{ep.gist}</p>}
      {whatDone.length > 0 && (
        <section>
          <h4>What I did</h4>
          <ul>
            {whatDone.map((t) => (
              <li>{t}</li>
            ))}
          </ul>
        </section>
      )}
      {entities.length > 0 && (
        <section>
          <h4>Entities and artifacts</h4>
          <div class="ep-entities">
            {entities.map((e) => (
              <button class="ent" title={e.note ?? undefined} onClick={() => props.onEntity(e.name)}>
                {e.name}
                {e.note && <span class="muted"> · {e.note}</span>}
              </button>
            ))}
          </div>
        </section>
      )}
      {questions.length > 0 && (
        <section>
          <h4>Open questions</h4>
          <ul class="questions">
            {questions.map((q) => (
              <li class={q.resolved ? 'resolved' : ''}>
                <span>{q.text}</span>
                <button class="small" disabled={props.busy.has(`${episodeKey(ep)}/${q.hash}`)} onClick={() => props.onToggle(q)}>
                  {q.resolved ? 'Unmark as resolved' : 'Mark as resolved'}
                </button>
              </li>
            ))}
          </ul>
        </section>
      )}
    </article>
  );
}

function Mentions({ name, onOpen }: { name: string; onOpen: (date: string, ep: EpisodeRef) => void }) {
  const st = useCommand('entity_mentions', { name }, [name]);
  return (
    <div class="mentions" data-testid="entity-mentions">
      <h4>Mentions of {name}</h4>
      <button class="linklike" onClick={() => navigate('knowledge', { entityName: name })}>
        Open in Memory graph
      </button>
      {st.loading && st.data === undefined ? (
        <p class="muted">Loading…</p>
      ) : st.error ? (
        <p class="error">{st.error}</p>
      ) : (st.data ?? []).length === 0 ? (
        <p class="muted">No mentions found</p>
      ) : (
        <ul>
          {(st.data ?? []).map((m) => (
            <li>
              <button class="linklike" onClick={() => onOpen(m.date, m)}>
                {dayHour(m.date, m.hour)}
              </button>
              {m.title && <span> {m.title}</span>}
              {m.note && <div class="muted">{m.note}</div>}
            </li>
          ))}
        </ul>
      )}
    </div>
  );
}

function SearchResults({ query, onOpen }: { query: string; onOpen: (date: string, ep: EpisodeRef) => void }) {
  const searchable = hasWordChar(query) && new TextEncoder().encode(query).length >= 2;
  const st = useCommand('search_expansions', searchable ? { query } : null, [query]);
  const hits = searchable ? (st.data ?? []) : [];
  if (searchable && st.loading && st.data === undefined) return <div class="search-results muted">Searching…</div>;
  if (searchable && st.error)
    return (
      <div class="search-results">
        <p class="error">{st.error}</p>
      </div>
    );
  return (
    <div class="search-results" data-testid="search-results">
      {hits.length === 0 ? (
        <p class="muted">No results</p>
      ) : (
        <ul>
          {hits.map((h) => (
            <li>
              <button class="hit" onClick={() => onOpen(h.date, h)}>
                <span class="muted">{dayHour(h.date, h.hour)}</span>
                <strong>{h.title || 'Untitled episode'}</strong>
                <Snippet text={h.snippet} />
              </button>
            </li>
          ))}
        </ul>
      )}
    </div>
  );
}

function AgentAnswer({ question, seq }: { question: string; seq: number }) {
  const [answer, setAnswer] = useState('');
  const [steps, setSteps] = useState<string[]>([]);
  const [busy, setBusy] = useState(true);
  const [error, setError] = useState<string | null>(null);
  useEffect(() => {
    let live = true;
    setAnswer('');
    setSteps([]);
    setError(null);
    setBusy(true);
    if (!inShell()) return void setBusy(false);
    const ch = channel((m) => {
      if (!live) return;
      if (m.type === 'chunk' && typeof m.text === 'string') setAnswer((a) => a + m.text);
      else if ((m.type === 'tool_start' || m.type === 'tool_done' || m.type === 'tool_error') && typeof m.label === 'string') {
        const line = m.type === 'tool_start' ? m.label : `${m.label}${typeof m.summary === 'string' && m.summary ? ` — ${m.summary}` : ''}`;
        setSteps((s) => [...s.slice(-7), line]);
      }
    });
    call('ask_entity_agent', { channel: ch!, selectedEntity: null, detectedEntities: [], userQuestion: question, ocrText: '' }).then(
      () => live && setBusy(false),
      (e) => {
        if (!live) return;
        setBusy(false);
        setError(errorText(e));
      },
    );
    return () => void (live = false);
  }, [seq]);
  return (
    <div class="agent-answer card" data-testid="agent-answer">
      {busy && !answer && <p class="muted">Agent is reading memory…</p>}
      {steps.length > 0 && (
        <ul class="agent-steps muted">
          {steps.map((s) => (
            <li>{s}</li>
          ))}
        </ul>
      )}
      {error && (
        <p class="error" role="alert">
          {error}
        </p>
      )}
      {answer && <Markdown text={answer} />}
    </div>
  );
}

export default function JournalView({ payload }: ViewProps) {
  const linkedDate = isDay(payload?.date) ? payload.date : null;
  const [date, setDate] = useState<string | null>(linkedDate);
  const [focus, setFocus] = useState<EpisodeRef | null>(readEpisode(payload?.episode));
  const [filter, setFilter] = useState<string | null>(null);
  const [mode, setMode] = useState<'search' | 'agent'>('search');
  const [text, setText] = useState('');
  const [asked, setAsked] = useState<{ q: string; seq: number } | null>(null);
  const [day, setDay] = useState<DayPayload | null>(null);
  const [dayError, setDayError] = useState<string | null>(null);
  const [toggleError, setToggleError] = useState<string | null>(null);
  const [busy, setBusy] = useState<Set<string>>(new Set());
  const input = useRef<HTMLInputElement>(null);
  useSearchShortcut(input);
  const query = useDebounced(text.trim(), 200);

  const dates = useCommand('list_expansion_dates', {}, []);
  const dateList = dates.data ?? [];
  useEffect(() => {
    if (!date && dateList.length > 0) setDate(dateList[0].date);
  }, [dates.data]);

  useEffect(() => {
    if (!date) return;
    let live = true;
    setDay(null);
    setDayError(null);
    setToggleError(null);
    call('load_day_expansions', { date }).then(
      (v) => live && setDay(v ?? { date, episodes: [], entity_index: [], total_open_questions: 0, total_resolved_questions: 0 }),
      (e) => live && setDayError(errorText(e)),
    );
    return () => void (live = false);
  }, [date]);

  const open = (d: string, ep: EpisodeRef) => {
    setText('');
    setAsked(null);
    setFilter(null);
    setDate(d);
    setFocus({ hour: ep.hour, anchor_rank: ep.anchor_rank });
  };

  const toggle = async (ep: EpisodeView, q: OpenQuestion) => {
    if (!day) return;
    const key = `${episodeKey(ep)}/${q.hash}`;
    const resolved = !q.resolved;
    const patch = (r: boolean) =>
      setDay(
        (d) =>
          d && {
            ...d,
            episodes: d.episodes.map((e) =>
              e === ep || episodeKey(e) === episodeKey(ep)
                ? { ...e, open_questions: e.open_questions.map((x) => (x.hash === q.hash ? { ...x, resolved: r } : x)) }
                : e,
            ),
            total_open_questions: Math.max(0, d.total_open_questions + (r ? -1 : 1)),
            total_resolved_questions: Math.max(0, d.total_resolved_questions + (r ? 1 : -1)),
          },
      );
    setToggleError(null);
    setBusy((b) => new Set(b).add(key));
    patch(resolved);
    try {
      await call('toggle_question_resolved', { date: day.date, hour: ep.hour, anchorRank: ep.anchor_rank, questionText: q.text, resolved });
    } catch (e) {
      patch(!resolved);
      setToggleError(errorText(e));
    } finally {
      setBusy((b) => {
        const n = new Set(b);
        n.delete(key);
        return n;
      });
    }
  };

  const episodes = day?.episodes ?? [];
  const shown = filter ? episodes.filter((e) => e.entities.some((x) => sameName(x.name, filter))) : episodes;
  const index = [...(day?.entity_index ?? [])].sort((a, b) => b.count - a.count || a.name.localeCompare(b.name));
  const openQuestions = episodes.flatMap((e) => e.open_questions.filter((q) => !q.resolved).map((q) => ({ q, e })));
  const searching = mode === 'search' && query !== '' && text.trim() !== '';

  return (
    <section class="view journal" data-testid="view-context_memory">
      <h2>Journal</h2>
      <p class="muted">Timeline of your work day — episodes, open questions, and linked entities.</p>
      <MissingModelLine id="embedding" />
      <div class="journal-search">
        <div class="seg" role="group" aria-label="Search mode">
          <button aria-pressed={mode === 'search'} onClick={() => setMode('search')}>
            Search
          </button>
          <button aria-pressed={mode === 'agent'} onClick={() => setMode('agent')}>
            Agent
          </button>
        </div>
        <div class="mv-search">
          <input
            ref={input}
            type="text"
            data-testid="journal-search"
            aria-label={mode === 'search' ? 'Search the journal' : 'Ask the memory agent'}
            placeholder={mode === 'search' ? 'Search episodes, entities and actions' : 'Ask about your past work…'}
            value={text}
            onInput={(e) => setText((e.target as HTMLInputElement).value)}
            onKeyDown={(e) => {
              if (e.key === 'Enter' && mode === 'agent' && text.trim()) setAsked((a) => ({ q: text.trim(), seq: (a?.seq ?? 0) + 1 }));
              if (e.key === 'Escape') {
                setText('');
                setAsked(null);
              }
            }}
          />
          <span class="mv-kbd">Ctrl+K</span>
        </div>
      </div>
      {mode === 'agent' && asked && <AgentAnswer question={asked.q} seq={asked.seq} />}
      {searching && <SearchResults query={query} onOpen={open} />}

      {dates.loading && dates.data === undefined ? (
        <div class="loading muted">Loading…</div>
      ) : dates.error ? (
        <p class="error">{dates.error}</p>
      ) : dateList.length === 0 && !date ? (
        <p class="empty">No journal entries yet. Episodes appear here after your activity has been analysed.</p>
      ) : (
        <div class="journal-layout">
          <DayTree
            dates={dateList}
            current={date}
            onPick={(d) => {
              setFilter(null);
              setFocus(null);
              setDate(d);
            }}
          />
          <div class="journal-day" data-testid="journal-feed">
            {date && <h3 class="day-title">{longDate(date)}</h3>}
            {filter && (
              <p class="filter-line">
                Showing episodes with <strong>{filter}</strong>{' '}
                <button class="small" onClick={() => setFilter(null)}>
                  Clear filter
                </button>
              </p>
            )}
            {toggleError && (
              <p class="error" role="alert">
                {toggleError}
              </p>
            )}
            {dayError ? (
              <p class="error">{dayError}</p>
            ) : !day ? (
              <div class="loading muted">Loading…</div>
            ) : shown.length === 0 ? (
              <p class="empty">{filter ? 'No episodes with this entity on this day' : 'No episodes for this day'}</p>
            ) : (
              shown.map((ep) => (
                <Episode
                  key={episodeKey(ep)}
                  date={day.date}
                  ep={ep}
                  focused={!!focus && focus.hour === ep.hour && focus.anchor_rank === ep.anchor_rank}
                  busy={busy}
                  onToggle={(q) => void toggle(ep, q)}
                  onEntity={setFilter}
                />
              ))
            )}
          </div>
          <aside class="journal-side card">
            {filter && <Mentions name={filter} onOpen={open} />}
            <h4>Outline</h4>
            {episodes.length === 0 ? (
              <p class="muted">—</p>
            ) : (
              <ol class="outline">
                {episodes.map((e) => (
                  <li>
                    <button
                      class="linklike"
                      onClick={() => {
                        setFilter(null);
                        setFocus({ hour: e.hour, anchor_rank: e.anchor_rank });
                      }}
                    >
                      {hourLabel(e.hour)} {e.title || 'Untitled episode'}
                    </button>
                  </li>
                ))}
              </ol>
            )}
            <h4>Entities</h4>
            {index.length === 0 ? (
              <p class="muted">—</p>
            ) : (
              <div class="side-entities">
                {index.map((x) => (
                  <button
                    class="ent"
                    aria-pressed={!!filter && sameName(filter, x.name)}
                    onClick={() => setFilter(filter && sameName(filter, x.name) ? null : x.name)}
                  >
                    {x.name} <span class="muted">{x.count}</span>
                  </button>
                ))}
              </div>
            )}
            <h4>Open questions{day ? ` (${day.total_open_questions})` : ''}</h4>
            {openQuestions.length === 0 ? (
              <p class="muted">None open</p>
            ) : (
              <ul class="side-questions">
                {openQuestions.map(({ q, e }) => (
                  <li>
                    <button
                      class="linklike"
                      onClick={() => {
                        setFilter(null);
                        setFocus({ hour: e.hour, anchor_rank: e.anchor_rank });
                      }}
                    >
                      {hourLabel(e.hour)}
                    </button>{' '}
                    {q.text}
                  </li>
                ))}
              </ul>
            )}
          </aside>
        </div>
      )}
    </section>
  );
}
