// Which view the main window shows, and the one-shot payload a deep link carries to it.
import { useEffect, useState } from 'preact/hooks';

export type ViewId =
  | 'dashboard' | 'context_memory' | 'knowledge' | 'mcp' | 'pro_analytics'
  | 'goals' | 'assistant' | 'settings' | 'voice_notes' | 'history';

export interface ViewDef { id: ViewId; label: string; group: '' | 'Context Engineering' | 'Productivity' | 'System' | 'hidden' }

// Sidebar order. Voice Notes and History are reached from buttons and links, not the list.
export const VIEWS: readonly ViewDef[] = [
  { id: 'dashboard', label: 'Dashboard', group: '' },
  { id: 'context_memory', label: 'Journal', group: 'Context Engineering' },
  { id: 'knowledge', label: 'Memory graph', group: 'Context Engineering' },
  { id: 'mcp', label: 'MCP', group: 'Context Engineering' },
  { id: 'pro_analytics', label: 'Analytics', group: 'Productivity' },
  { id: 'goals', label: 'Goals', group: 'Productivity' },
  { id: 'assistant', label: 'Assistant', group: 'Productivity' },
  { id: 'settings', label: 'Settings', group: 'System' },
  { id: 'voice_notes', label: 'Voice Notes', group: 'hidden' },
  { id: 'history', label: 'History', group: 'hidden' },
];

export const isViewId = (v: unknown): v is ViewId => VIEWS.some((d) => d.id === v);

/// Deep-link payloads: `knowledge` {entityName}, `voice_notes` {audioSourceId}, `context_memory` {date?, episode?}.
export type Payload = Record<string, unknown>;

interface NavState { view: ViewId; payload: Payload | null; seq: number }
let state: NavState = { view: 'dashboard', payload: null, seq: 0 };
const subscribers = new Set<(s: NavState) => void>();

export function navigate(view: ViewId, payload?: Payload): void {
  state = { view, payload: payload ?? null, seq: state.seq + 1 };
  subscribers.forEach((f) => f(state));
}

export function currentView(): ViewId {
  return state.view;
}

/// The payload addressed to `view`, handed out once.
export function takePayload(view: ViewId): Payload | null {
  if (state.view !== view || !state.payload) return null;
  const p = state.payload;
  state = { ...state, payload: null };
  return p;
}

export function useNav(): NavState {
  const [s, set] = useState(state);
  useEffect(() => {
    subscribers.add(set);
    set(state);
    return () => void subscribers.delete(set);
  }, []);
  return s;
}
