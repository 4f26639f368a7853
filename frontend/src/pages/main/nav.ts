// Which view the main window shows, and the one-shot payload a deep link carries to it.
import { useEffect, useState } from 'preact/hooks';

export type ViewId =
  'dashboard' | 'context_memory' | 'knowledge' | 'mcp' | 'pro_analytics' | 'goals' | 'assistant' | 'settings' | 'voice_notes' | 'history';

export interface ViewDef {
  id: ViewId;
  label: string;
  group: '' | 'Context Engineering' | 'Productivity' | 'System' | 'hidden';
}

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

interface NavState {
  view: ViewId;
  payload: Payload | null;
  seq: number;
}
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

/// Reads an app link such as "#knowledge?entityName=Orchard%20API" or "/voice_notes?audioSourceId=4"
/// into a navigation request; anything else is null.
export function parseDeepLink(link: string): { view: ViewId; payload: Payload | null } | null {
  const m = /^[#/]+([a-z_]+)(?:\?(.*))?$/.exec(link.trim());
  if (!m || !isViewId(m[1])) return null;
  const view = m[1];
  const q = new URLSearchParams(m[2] ?? '');
  let payload: Payload | null = null;
  if (view === 'knowledge') {
    const name = q.get('entityName') ?? q.get('entity');
    if (name) payload = { entityName: name };
  } else if (view === 'voice_notes') {
    const id = Number(q.get('audioSourceId') ?? q.get('id'));
    if (Number.isSafeInteger(id) && id > 0) payload = { audioSourceId: id };
  } else if (view === 'context_memory') {
    const date = q.get('date');
    const episode = q.get('episode');
    if (date && /^\d{4}-\d{2}-\d{2}$/.test(date)) payload = { date };
    if (episode) payload = { ...(payload ?? {}), episode };
  }
  return { view, payload };
}

/// Follows an app link; false when it names no view.
export function openDeepLink(link: string): boolean {
  const r = parseDeepLink(link);
  if (!r) return false;
  navigate(r.view, r.payload ?? undefined);
  return true;
}
