// The guided tour (shown on sample data: the page is in demo mode while it runs) and the
// "Get started" checklist, both kept in the onboarding state.
import { useEffect, useLayoutEffect, useState } from 'preact/hooks';
import { call, setDemoSource } from '../../shared/bridge';
import { isObject } from '../../shared/checks';
import type { OnboardingState } from '../../shared/records';
import { navigate, type ViewId } from './nav';
import { TOUR_DEMO } from './tour-data';

/// While the tour runs the page shows sample data and changes nothing.
export function setTourDemo(on: boolean): void {
  setDemoSource(on ? TOUR_DEMO : null);
}

export type Onboarding = OnboardingState;

/// The stored state, or a fresh one; checklist entries other than flags are dropped.
export function readOnboarding(v: OnboardingState | null | undefined): Onboarding {
  const o: Partial<OnboardingState> = v ?? {};
  const checklist: Record<string, boolean> = {};
  if (isObject(o.checklist)) for (const [k, x] of Object.entries(o.checklist)) if (typeof x === 'boolean') checklist[k] = x;
  return { tour_completed: o.tour_completed === true, dismissed: o.dismissed === true, checklist };
}

export const CHECKLIST: ReadonlyArray<{ id: string; label: string; view: ViewId }> = [
  { id: 'first_capture', label: 'Start your first memory capture', view: 'dashboard' },
  { id: 'search_journal', label: 'Search the journal', view: 'context_memory' },
  { id: 'explore_graph', label: 'Explore the memory graph', view: 'knowledge' },
  { id: 'connect_mcp', label: 'Connect an agent via MCP', view: 'mcp' },
  { id: 'see_analytics', label: 'See your analytics', view: 'pro_analytics' },
  { id: 'first_goal', label: 'Set your first goal', view: 'goals' },
  { id: 'try_assistant', label: 'Try the assistant', view: 'assistant' },
  { id: 'check_privacy', label: 'Check the privacy filter', view: 'settings' },
];

/// Which checklist item a visit to a view completes.
export const VISIT_ITEM: Partial<Record<ViewId, string>> = {
  context_memory: 'search_journal',
  knowledge: 'explore_graph',
  mcp: 'connect_mcp',
  pro_analytics: 'see_analytics',
  goals: 'first_goal',
  assistant: 'try_assistant',
  settings: 'check_privacy',
};

export interface TourStep {
  view: ViewId;
  target: string[];
  title: string;
  text: string;
}

// Each step switches to a view and points at an element; the first selector found is used.
export const TOUR_STEPS: readonly TourStep[] = [
  {
    view: 'dashboard',
    target: ['[data-testid="capture"]'],
    title: 'Memory switch',
    text: 'Start or pause Memory here. While it runs, ORVO.AI reads the window you work in, every few seconds.',
  },
  {
    view: 'dashboard',
    target: ['.sidebar [data-view="voice_notes"]'],
    title: 'Voice notes',
    text: 'Record or drop in a voice memo; it is transcribed and linked to your day.',
  },
  {
    view: 'dashboard',
    target: ['[data-testid="view-dashboard"]'],
    title: 'Your day at a glance',
    text: 'Focus score, the hours of your day, top apps and what you worked on.',
  },
  {
    view: 'context_memory',
    target: ['[data-testid="journal-search"]', '[data-testid="view-context_memory"]'],
    title: 'Search your journal',
    text: 'Find anything you saw: a name, a number, a sentence.',
  },
  {
    view: 'context_memory',
    target: ['[data-testid="journal-feed"]', '[data-testid="view-context_memory"]'],
    title: 'The feed',
    text: 'Your day as episodes, with the questions they raised.',
  },
  {
    view: 'knowledge',
    target: ['[data-testid="entity-list"]', '[data-testid="view-knowledge"]'],
    title: 'Memory graph',
    text: 'People, projects and tools that came up, with what is known about each.',
  },
  {
    view: 'mcp',
    target: ['[data-testid="mcp-switch"]', '[data-testid="view-mcp"]'],
    title: 'Connect your agents',
    text: 'Coding agents can read your memory through the local MCP server.',
  },
  {
    view: 'pro_analytics',
    target: ['[data-testid="view-pro_analytics"]'],
    title: 'Analytics',
    text: 'How your focus moves across hours, days and weeks.',
  },
  {
    view: 'goals',
    target: ['[data-testid="view-goals"]'],
    title: 'Goals',
    text: 'Set goals for the day; ORVO.AI checks them against what you did.',
  },
  {
    view: 'assistant',
    target: ['[data-testid="notice-settings"]', '[data-testid="view-assistant"]'],
    title: 'Notice',
    text: '"What should I notice?" — entities on screen or in a call, one shortcut away.',
  },
  {
    view: 'assistant',
    target: ['[data-testid="surface-settings"]', '[data-testid="view-assistant"]'],
    title: 'Surface',
    text: 'Pins along the screen edge for things you already know about.',
  },
  {
    view: 'settings',
    target: ['[data-testid="privacy-filter"]', '[data-testid="view-settings"]'],
    title: 'Privacy filter',
    text: 'Hide personal apps, or track only your work apps.',
  },
];

function useTargetRect(selectors: string[] | null, seq: number): DOMRect | null {
  const [rect, setRect] = useState<DOMRect | null>(null);
  useLayoutEffect(() => {
    if (!selectors) return setRect(null);
    let frame = 0;
    let tries = 0;
    const find = () => {
      const el = selectors.map((s) => document.querySelector(s)).find((x) => x) as HTMLElement | undefined;
      if (el) {
        el.scrollIntoView?.({ block: 'nearest' });
        setRect(el.getBoundingClientRect());
      } else if (++tries < 30) frame = requestAnimationFrame(find);
      else setRect(null);
    };
    find();
    return () => cancelAnimationFrame(frame);
  }, [seq]);
  return rect;
}

/// -1: the welcome card; 0..11: a step; 12: the closing card.
export function Tour({ onEnd }: { onEnd: (completed: boolean) => void }) {
  const [at, setAt] = useState(-1);
  const step = at >= 0 && at < TOUR_STEPS.length ? TOUR_STEPS[at] : null;

  useEffect(() => {
    setTourDemo(true);
    return () => setTourDemo(false);
  }, []);
  useEffect(() => {
    if (step) navigate(step.view);
    else if (at === -1) navigate('dashboard');
  }, [at]);
  const rect = useTargetRect(step ? step.target : null, at);

  const end = (completed: boolean) => {
    setTourDemo(false);
    onEnd(completed);
  };

  let card;
  if (at === -1) {
    card = (
      <div class="tour-card center" data-testid="tour-welcome">
        <h2>Welcome to ORVO.AI</h2>
        <p class="muted">A 60-second look around, on sample data. Nothing you do during the tour changes your memory.</p>
        <div class="row end">
          <button onClick={() => end(false)}>Skip</button>
          <button class="primary" onClick={() => setAt(0)}>
            Start tour
          </button>
        </div>
      </div>
    );
  } else if (!step) {
    card = (
      <div class="tour-card center" data-testid="tour-done">
        <h2>That's the tour</h2>
        <p class="muted">Start Memory whenever you are ready; the checklist helps you find your way.</p>
        <div class="row end">
          <button class="primary" onClick={() => end(true)}>
            Done
          </button>
        </div>
      </div>
    );
  } else {
    const pos = rect
      ? {
          top: `${Math.min(window.innerHeight - 200, Math.max(12, rect.bottom + 10))}px`,
          left: `${Math.min(window.innerWidth - 340, Math.max(12, rect.left))}px`,
        }
      : undefined;
    card = (
      <div class={rect ? 'tour-card' : 'tour-card center'} style={pos} data-testid="tour-step" data-step={at + 1}>
        <div class="muted small">
          {at + 1} / {TOUR_STEPS.length}
        </div>
        <h3>{step.title}</h3>
        <p>{step.text}</p>
        <div class="row end">
          <button onClick={() => end(false)}>End tour</button>
          <button disabled={at === 0} onClick={() => setAt(at - 1)}>
            Back
          </button>
          <button class="primary" onClick={() => setAt(at + 1)}>
            Next
          </button>
        </div>
      </div>
    );
  }
  return (
    <div class="tour" data-testid="tour">
      <div class="demo-badge">Sample data</div>
      {rect && (
        <div
          class="tour-ring"
          style={{ top: `${rect.top - 4}px`, left: `${rect.left - 4}px`, width: `${rect.width + 8}px`, height: `${rect.height + 8}px` }}
        />
      )}
      {card}
    </div>
  );
}

/// Every item ticked: the checklist has done its work and leaves the sidebar (the tour stays in
/// the account menu).
export const checklistDone = (s: Onboarding) => CHECKLIST.every((c) => s.checklist[c.id]);

export function Checklist(props: { state: Onboarding; onReplay: () => void; onDismiss: () => void }) {
  const [open, setOpen] = useState(false);
  const done = CHECKLIST.filter((c) => props.state.checklist[c.id]).length;
  return (
    <div class="checklist" data-testid="checklist">
      <button class="checklist-head" aria-expanded={open} onClick={() => setOpen(!open)}>
        <span>Get started</span>
        <span class="muted">
          {done}/{CHECKLIST.length}
        </span>
      </button>
      {open && (
        <ul>
          {CHECKLIST.map((c) => (
            <li key={c.id} data-item={c.id} class={props.state.checklist[c.id] ? 'done' : ''}>
              <button class="link" onClick={() => navigate(c.view)}>
                {props.state.checklist[c.id] ? '✓ ' : '○ '}
                {c.label}
              </button>
            </li>
          ))}
        </ul>
      )}
      {open && (
        <div class="row">
          <button onClick={props.onReplay}>Replay tour</button>
          <button onClick={props.onDismiss}>Dismiss</button>
        </div>
      )}
    </div>
  );
}

export async function saveOnboarding(s: Onboarding): Promise<void> {
  await call('set_onboarding_state', { state: s }).catch(() => {});
}
