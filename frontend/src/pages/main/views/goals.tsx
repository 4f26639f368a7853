// Goals of a day: edit the list, take suggestions, and let the goal agent check the day's work.
import { useEffect, useRef, useState } from 'preact/hooks';
import { call, errorText, listen } from '../../../shared/bridge';
import { isObject } from '../../../shared/checks';
import { addDays, dayHour, localDay, longDate, shortDate } from '../../../shared/dates';
import type { GoalAnalysis, GoalItem, GoalSuggestion } from '../../../shared/records';
import { MonthCalendar } from '../kit/calendar';
import { navigate } from '../nav';
import { toast } from '../toast';
import type { ViewProps } from './types';
import '../kit/kit.css';
import './goals.css';

interface Progress {
  label: string;
  phase: string;
  status: string | null;
}

type Outcome = { ok: true; goals: GoalItem[] | undefined } | { ok: false; error: string };

/// A goal-agent run still going. It belongs to the page, not to the view: leaving Goals and coming
/// back finds it (with the progress it made meanwhile) instead of offering a second run.
interface Run {
  progress: Record<string, Progress>;
  watchers: Set<(progress: Record<string, Progress>) => void>;
  done: Promise<Outcome>;
}
const runs = new Map<string, Run>();

function startRun(date: string, before: Promise<void>): Run {
  const run: Run = { progress: {}, watchers: new Set(), done: Promise.resolve({ ok: true, goals: undefined }) };
  run.done = (async (): Promise<Outcome> => {
    const stop = await listen('goal-agent-progress', (p) => {
      if (!isObject(p) || typeof p.goal_id !== 'string') return;
      const next: Progress = {
        label: String(p.label ?? ''),
        phase: String(p.phase ?? ''),
        status: typeof p.status === 'string' ? p.status : null,
      };
      run.progress = { ...run.progress, [p.goal_id]: next };
      run.watchers.forEach((w) => w(run.progress));
    });
    try {
      await before;
      return { ok: true, goals: await call('run_goal_agent', { date }) };
    } catch (e) {
      return { ok: false, error: errorText(e) };
    } finally {
      stop();
      runs.delete(date);
    }
  })();
  runs.set(date, run);
  return run;
}

export const CAPTIONS = ['Checking data...', 'Matching clusters...', 'Estimating work time...', 'Finishing analysis...'];
const MAX_LABEL = 500;

/// "g", the time in milliseconds, then a random base-36 suffix.
export function newGoalId(): string {
  return `g${Date.now()}${Math.random().toString(36).slice(2, 8)}`;
}

export const isDone = (g: GoalItem) => g.status === 'manually_closed' || g.status === 'worked_on';

/// Only the members the core keeps; an absent status or analysis is left out.
function clean(g: GoalItem): GoalItem {
  const out: GoalItem = { id: g.id, label: g.label };
  if (g.status !== undefined) out.status = g.status;
  if (g.analysis !== undefined) out.analysis = g.analysis;
  return out;
}

const STATUS_TEXT: Record<string, string> = {
  manually_closed: 'Done',
  worked_on: 'Done · verified',
  briefly_touched: 'Briefly touched',
  no_evidence: 'No evidence yet',
};
/// A status no check gives (a model's own word) is no verdict.
const NOT_CHECKED = 'Not checked';
const known = (s: string) => Object.prototype.hasOwnProperty.call(STATUS_TEXT, s);
const statusText = (s: string) => (known(s) ? STATUS_TEXT[s] : NOT_CHECKED);
const CONFIDENCE = ['high', 'medium', 'low'];

function AnalysisBox({ a }: { a: GoalAnalysis }) {
  if (!known(a.status))
    return (
      <div class="goal-analysis">
        <div class="muted">{NOT_CHECKED}</div>
      </div>
    );
  return (
    <div class="goal-analysis">
      <div class="muted">
        {statusText(a.status)}
        {typeof a.total_min === 'number' && ` · ~${Math.round(a.total_min)} min`}
        {a.focus_quality && ` · ${a.focus_quality.replace(/_/g, ' ')}`}
        {CONFIDENCE.includes(a.confidence) && ` · ${a.confidence} confidence`}
      </div>
      {a.how_it_was_approached && <div>{a.how_it_was_approached}</div>}
      {a.insight && <div class="muted">{a.insight}</div>}
    </div>
  );
}

function GoalRow(props: {
  goal: GoalItem;
  progress?: Progress;
  onChange: (g: GoalItem) => void;
  onDelete: () => void;
  onMove: () => void;
}) {
  const { goal } = props;
  const [editing, setEditingState] = useState(false);
  const editingRef = useRef(false);
  const setEditing = (on: boolean) => {
    editingRef.current = on;
    setEditingState(on);
  };
  const [text, setText] = useState(goal.label);
  const done = isDone(goal);
  const commit = () => {
    // Enter ends the edit and the input's blur follows: only the first one counts.
    if (!editingRef.current) return;
    const label = text.trim().slice(0, MAX_LABEL);
    if (label && label !== goal.label) props.onChange({ ...goal, label });
    setEditing(false);
  };
  return (
    <li class={`goal${done ? ' done' : ''}`} data-goal={goal.id}>
      <div class="goal-main">
        {editing ? (
          <input
            type="text"
            class="goal-edit"
            value={text}
            maxLength={MAX_LABEL}
            aria-label="Goal"
            ref={(el) => el?.focus()}
            onInput={(e) => setText((e.target as HTMLInputElement).value)}
            onKeyDown={(e) => {
              if (e.key === 'Enter') commit();
              if (e.key === 'Escape') {
                setText(goal.label);
                setEditing(false);
              }
            }}
            onBlur={commit}
          />
        ) : (
          <span class="goal-label">{goal.label}</span>
        )}
        {goal.status && <span class={`goal-status st-${known(goal.status) ? goal.status : 'unknown'}`}>{statusText(goal.status)}</span>}
        {props.progress && (
          <span class="goal-progress muted">
            {props.progress.phase === 'finished'
              ? props.progress.status
                ? statusText(props.progress.status)
                : 'Checked'
              : props.progress.phase === 'started'
                ? 'Checking…'
                : 'Queued'}
          </span>
        )}
      </div>
      <div class="goal-actions">
        {!editing && (
          <button
            onClick={() => {
              setText(goal.label);
              setEditing(true);
            }}
          >
            Edit
          </button>
        )}
        {done ? (
          <button onClick={() => props.onChange({ id: goal.id, label: goal.label, ...(goal.analysis ? { analysis: goal.analysis } : {}) })}>
            Reopen
          </button>
        ) : (
          <button onClick={() => props.onChange({ ...goal, status: 'manually_closed' })}>Mark done</button>
        )}
        <button onClick={props.onMove}>Move to next day</button>
        <button class="danger" onClick={props.onDelete}>
          Delete
        </button>
      </div>
      {goal.analysis && <AnalysisBox a={goal.analysis} />}
    </li>
  );
}

function Suggestions(props: {
  day: string;
  list: GoalSuggestion[];
  onAdded: (goals: GoalItem[]) => void;
  onClose: () => void;
  beforeWrite: () => Promise<void>;
}) {
  const [ticked, setTicked] = useState<Set<number>>(new Set());
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const add = async () => {
    setBusy(true);
    setError(null);
    try {
      await props.beforeWrite();
      const suggestions = props.list.filter((_, i) => ticked.has(i));
      const reply = await call('append_goal_suggestions', { targetDate: props.day, suggestions });
      props.onAdded(reply ?? []);
    } catch (e) {
      setError('Add failed: ' + errorText(e));
    } finally {
      setBusy(false);
    }
  };
  return (
    <div class="suggestions-box" data-testid="goal-suggestions">
      <p class="muted">Based on the last 3 days. Tick what to add.</p>
      {props.list.length === 0 && <p class="empty">No suggestions for this day</p>}
      <ul>
        {props.list.map((s, i) => (
          <li key={i}>
            <label>
              <input
                type="checkbox"
                checked={ticked.has(i)}
                onChange={() =>
                  setTicked((t) => {
                    const n = new Set(t);
                    if (!n.delete(i)) n.add(i);
                    return n;
                  })
                }
              />
              <span class="sugg-label">{s.label}</span>
            </label>
            {s.rationale && <div class="muted sugg-why">{s.rationale}</div>}
            {Array.isArray(s.evidence_refs) && s.evidence_refs.length > 0 && (
              <div class="sugg-sources">
                {s.evidence_refs.map((r) => (
                  <button
                    class="linklike"
                    onClick={() => navigate('context_memory', { date: r.date, episode: { hour: r.hour, anchor_rank: r.anchor_rank } })}
                  >
                    {dayHour(r.date, r.hour)}
                  </button>
                ))}
              </div>
            )}
          </li>
        ))}
      </ul>
      {error && (
        <p class="error" role="alert">
          {error}
        </p>
      )}
      <div class="row">
        <button class="primary" disabled={busy || ticked.size === 0} onClick={() => void add()}>
          Add selected
        </button>
        <button onClick={props.onClose}>Close</button>
      </div>
    </div>
  );
}

function GoalHistory({ today, current, onPick }: { today: string; current: string; onPick: (d: string) => void }) {
  const [days, setDays] = useState<{ date: string; goals: GoalItem[] | null }[] | null>(null);
  const [error, setError] = useState<string | null>(null);
  useEffect(() => {
    let live = true;
    void (async () => {
      try {
        const dates = (await call('list_goal_dates')) ?? [];
        const past = dates.filter((d) => d < today).slice(0, 14);
        const goals = await Promise.all(
          past.map((d) =>
            call('load_goals', { date: d }).then(
              (g) => g ?? [],
              () => null,
            ),
          ),
        );
        if (live) setDays(past.map((date, i) => ({ date, goals: goals[i] })));
      } catch (e) {
        if (live) setError(errorText(e));
      }
    })();
    return () => void (live = false);
  }, [today]);
  return (
    <div class="card goal-history" data-testid="goal-history">
      <h3>Goal History</h3>
      {error ? (
        <p class="error">{error}</p>
      ) : days === null ? (
        <p class="muted">Loading…</p>
      ) : days.length === 0 ? (
        <p class="empty">No earlier goals yet</p>
      ) : (
        <ul>
          {days.map(({ date, goals }) => (
            <li key={date} aria-current={date === current ? 'date' : undefined}>
              <button class="linklike" data-date={date} onClick={() => onPick(date)}>
                {shortDate(date)}
              </button>
              {goals && (
                <span class="muted">
                  {' '}
                  {goals.filter(isDone).length} of {goals.length} done
                </span>
              )}
              {goals && goals.length > 0 && <div class="muted hist-labels">{goals.map((g) => g.label).join(' · ')}</div>}
            </li>
          ))}
        </ul>
      )}
    </div>
  );
}

export default function GoalsView(_props: ViewProps) {
  const today = localDay();
  const [day, setDay] = useState(today);
  // Goals may be planned ahead, so the calendar has no last day.
  const [picking, setPicking] = useState(false);
  const [goals, setGoals] = useState<GoalItem[] | null>(null);
  const [loadError, setLoadError] = useState<string | null>(null);
  const [saveMsg, setSaveMsg] = useState<{ ok: boolean; text: string } | null>(null);
  const [newLabel, setNewLabel] = useState('');
  const [sugg, setSugg] = useState<{ loading: boolean; list: GoalSuggestion[] | null; error: string | null }>({
    loading: false,
    list: null,
    error: null,
  });
  const [analysis, setAnalysis] = useState<{ running: boolean; caption: number; msg: { ok: boolean; text: string } | null }>({
    running: false,
    caption: 0,
    msg: null,
  });
  const [progress, setProgress] = useState<Record<string, Progress>>({});
  const saves = useRef<Promise<void>>(Promise.resolve());
  const dayRef = useRef(day);
  dayRef.current = day;
  const goalsRef = useRef(goals);
  goalsRef.current = goals;
  const detach = useRef<(() => void) | null>(null);

  // Shows the day's run while this view is there: its progress, then its outcome and goals.
  const attach = (run: Run) => {
    detach.current?.();
    let attached = true;
    const watch = (p: Record<string, Progress>) => attached && setProgress(p);
    const off = () => {
      attached = false;
      run.watchers.delete(watch);
    };
    run.watchers.add(watch);
    detach.current = off;
    setProgress(run.progress);
    setAnalysis({ running: true, caption: 0, msg: null });
    void run.done.then((r) => {
      if (!attached) return;
      off();
      if (r.ok && r.goals) setGoals(r.goals);
      setAnalysis({
        running: false,
        caption: 0,
        msg: r.ok ? { ok: true, text: 'Analysis complete!' } : { ok: false, text: 'Analysis error: ' + r.error },
      });
    });
  };

  useEffect(() => {
    let live = true;
    setGoals(null);
    setLoadError(null);
    setSugg({ loading: false, list: null, error: null });
    setAnalysis({ running: false, caption: 0, msg: null });
    setProgress({});
    // Load after the saves already queued, so a day switched to and from shows what was written.
    saves.current
      .then(() => call('load_goals', { date: day }))
      .then(
        (v) => live && setGoals((g) => g ?? v ?? []),
        (e) => live && setLoadError(errorText(e)),
      );
    const running = runs.get(day);
    if (running) attach(running);
    return () => {
      live = false;
      detach.current?.();
    };
  }, [day]);

  // Writes are queued so they reach the core in the order they were made.
  const write = (date: string, list: GoalItem[]) => {
    const p = saves.current.then(() => call('save_goals', { date, goals: list.map(clean) }));
    saves.current = p.then(
      () => {},
      () => {},
    );
    return p;
  };

  const save = (list: GoalItem[]) => {
    const date = day;
    setGoals(list);
    write(date, list).then(
      () => dayRef.current === date && setSaveMsg({ ok: true, text: 'Goals saved!' }),
      (e) => dayRef.current === date && setSaveMsg({ ok: false, text: 'Save failed: ' + errorText(e) }),
    );
  };

  const add = () => {
    const label = newLabel.trim().slice(0, MAX_LABEL);
    if (!label || !goals) return;
    save([...goals, { id: newGoalId(), label }]);
    setNewLabel('');
  };

  const moveToNextDay = async (g: GoalItem) => {
    if (!goals) return;
    const from = day;
    const to = addDays(from, 1);
    try {
      await saves.current;
      const there = (await call('load_goals', { date: to })) ?? [];
      // Written to the next day first: a failure on the way leaves the goal where it was.
      await write(to, [...there, { id: newGoalId(), label: g.label }]);
      const left = (dayRef.current === from && goalsRef.current) || goals;
      if (dayRef.current === from) save(left.filter((x) => x.id !== g.id));
      else
        await write(
          from,
          left.filter((x) => x.id !== g.id),
        );
      toast('Goal moved', `“${g.label}” is on ${shortDate(to)} now.`);
    } catch (e) {
      setSaveMsg({ ok: false, text: 'Move failed: ' + errorText(e) });
    }
  };

  const suggest = async () => {
    const date = day;
    setSugg({ loading: true, list: null, error: null });
    try {
      const v = await call('autogenerate_goal_suggestions', { targetDate: date });
      if (dayRef.current !== date) return;
      setSugg({ loading: false, list: v ?? [], error: null });
    } catch (e) {
      if (dayRef.current === date) setSugg({ loading: false, list: null, error: 'Autogenerate failed: ' + errorText(e) });
    }
  };

  useEffect(() => {
    if (!analysis.running) return;
    const t = setInterval(() => setAnalysis((a) => ({ ...a, caption: (a.caption + 1) % CAPTIONS.length })), 4000);
    return () => clearInterval(t);
  }, [analysis.running]);

  const runAnalysis = () => {
    if (!goals || analysis.running || runs.has(day)) return;
    if (goals.length === 0)
      return setAnalysis({ running: false, caption: 0, msg: { ok: false, text: 'Add goals before running analysis' } });
    attach(startRun(day, saves.current));
  };

  const doneCount = goals ? goals.filter(isDone).length : 0;

  return (
    <section class="view goals-view" data-testid="view-goals">
      <h2>Goals</h2>
      <p class="muted">Set goals and get AI-verified proof you did the work</p>

      <div class="goal-day day-nav">
        <button onClick={() => setDay(addDays(day, -1))} aria-label="Previous day">
          ‹
        </button>
        <button
          type="button"
          class="day-label"
          data-testid="goal-day"
          data-day={day}
          aria-expanded={picking}
          onClick={() => setPicking(!picking)}
        >
          {day === today ? 'Today' : longDate(day)}
        </button>
        {picking && (
          <MonthCalendar
            value={day}
            onPick={(d) => {
              setPicking(false);
              setDay(d);
            }}
            onClose={() => setPicking(false)}
          />
        )}
        <button onClick={() => setDay(addDays(day, 1))} aria-label="Next day">
          ›
        </button>
        {day !== today && <button onClick={() => setDay(today)}>Today</button>}
        {goals && goals.length > 0 && (
          <span class="muted">
            {doneCount} of {goals.length} done
          </span>
        )}
      </div>

      <div class="side-layout goals-layout">
        <div>
          <div class="card">
            {loadError ? (
              <p class="error">{loadError}</p>
            ) : goals === null ? (
              <p class="loading muted">Loading…</p>
            ) : (
              <>
                {goals.length === 0 && <p class="empty">No goals for this day</p>}
                <ul class="goal-list">
                  {goals.map((g) => (
                    <GoalRow
                      key={g.id}
                      goal={g}
                      progress={progress[g.id]}
                      onChange={(n) => save(goals.map((x) => (x.id === g.id ? n : x)))}
                      onDelete={() => save(goals.filter((x) => x.id !== g.id))}
                      onMove={() => void moveToNextDay(g)}
                    />
                  ))}
                </ul>
                <div class="goal-add">
                  <input
                    type="text"
                    placeholder="Add a goal..."
                    aria-label="New goal"
                    value={newLabel}
                    maxLength={MAX_LABEL}
                    onInput={(e) => setNewLabel((e.target as HTMLInputElement).value)}
                    onKeyDown={(e) => e.key === 'Enter' && add()}
                  />
                  <button class="primary" disabled={!newLabel.trim()} onClick={add}>
                    Add
                  </button>
                </div>
                {saveMsg && (
                  <p class={saveMsg.ok ? 'muted save-msg' : 'error'} role="status">
                    {saveMsg.text}
                  </p>
                )}
              </>
            )}
          </div>

          <div class="card">
            <div class="row">
              <button data-testid="suggest" disabled={sugg.loading || goals === null} onClick={() => void suggest()}>
                {sugg.loading ? 'Thinking…' : 'Suggest goals for this day'}
              </button>
              <button class="primary" data-testid="run-analysis" disabled={analysis.running || goals === null} onClick={runAnalysis}>
                Run Analysis
              </button>
              {analysis.running && (
                <span class="muted" data-testid="analysis-caption">
                  {CAPTIONS[analysis.caption]}
                </span>
              )}
            </div>
            {analysis.msg && (
              <p class={analysis.msg.ok ? 'ok-msg' : 'error'} role="status" data-testid="analysis-msg">
                {analysis.msg.text}
              </p>
            )}
            {sugg.error && (
              <p class="error" role="alert">
                {sugg.error}
              </p>
            )}
            {sugg.list && (
              <Suggestions
                day={day}
                list={sugg.list}
                beforeWrite={() => saves.current}
                onAdded={(list) => {
                  setGoals(list);
                  setSugg({ loading: false, list: null, error: null });
                  setSaveMsg({ ok: true, text: 'Goals saved!' });
                }}
                onClose={() => setSugg({ loading: false, list: null, error: null })}
              />
            )}
          </div>
        </div>
        <GoalHistory today={today} current={day} onPick={setDay} />
      </div>
    </section>
  );
}
