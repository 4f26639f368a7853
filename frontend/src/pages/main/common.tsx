// What every view of the main window shares: command state with loading/empty/error, toasts,
// copying, local days.
import type { ComponentChildren } from 'preact';
import { useCallback, useEffect, useRef, useState } from 'preact/hooks';
import { call, errorText } from '../../shared/bridge';
import type { CommandArgs, CommandName } from '../../shared/commands.gen';

export interface Loaded<T> { loading: boolean; data: T | undefined; error: string | null; reload: () => void }

/// Runs a reader when `deps` change; a reply that arrives after a newer request is dropped.
export function useCommand<T = any, K extends CommandName = CommandName>(name: K, args: CommandArgs[K] | null, deps: unknown[]): Loaded<T> {
  const [st, set] = useState<{ loading: boolean; data: T | undefined; error: string | null }>({ loading: args !== null, data: undefined, error: null });
  const seq = useRef(0);
  const [tick, setTick] = useState(0);
  useEffect(() => {
    if (args === null) return;
    const mine = ++seq.current;
    set((s) => ({ ...s, loading: true, error: null }));
    (call as any)(name, args).then(
      (data: T) => mine === seq.current && set({ loading: false, data, error: null }),
      (e: unknown) => mine === seq.current && set({ loading: false, data: undefined, error: errorText(e) }),
    );
  }, [...deps, tick]);
  const reload = useCallback(() => setTick((t) => t + 1), []);
  return { ...st, reload };
}

/// Runs one change at a time and keeps its error to show next to the control.
export function useAction(): { busy: boolean; error: string | null; run: (f: () => Promise<unknown>) => Promise<boolean>; clear: () => void } {
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const run = async (f: () => Promise<unknown>) => {
    setBusy(true);
    setError(null);
    try {
      await f();
      return true;
    } catch (e) {
      setError(errorText(e));
      return false;
    } finally {
      setBusy(false);
    }
  };
  return { busy, error, run, clear: () => setError(null) };
}

/// Loading, error or empty state in place of a view's content.
export function Section(props: { state: Loaded<any>; empty: string; isEmpty?: (d: any) => boolean; children: (d: any) => ComponentChildren }) {
  const { state, empty, isEmpty, children } = props;
  if (state.loading && state.data === undefined) return <div class="loading muted">Loading…</div>;
  if (state.error) return <p class="error">{state.error}</p>;
  const d = state.data;
  const blank = isEmpty ? isEmpty(d) : d === undefined || d === null || (Array.isArray(d) && d.length === 0);
  if (blank) return <p class="empty">{empty}</p>;
  return <>{children(d)}</>;
}

// Toasts: any part of the page may raise one; the shell shows them.
export interface Toast { id: number; title: string; body?: string; ms: number }
let toastSeq = 0;
const toastSubs = new Set<(t: Toast) => void>();
export function toast(title: string, body?: string, ms = 4000): void {
  const t = { id: ++toastSeq, title, body, ms };
  toastSubs.forEach((f) => f(t));
}
export function onToast(f: (t: Toast) => void): () => void {
  toastSubs.add(f);
  return () => void toastSubs.delete(f);
}

/// Copies text; a failure shows "Failed to copy: " with the reason. Resolves whether it worked.
export async function copyText(text: string): Promise<boolean> {
  try {
    await navigator.clipboard.writeText(text);
    return true;
  } catch (e) {
    toast('Failed to copy: ' + errorText(e instanceof Error ? e.message : e));
    return false;
  }
}

/// YYYY-MM-DD of a local day.
export function localDay(d: Date = new Date()): string {
  return `${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, '0')}-${String(d.getDate()).padStart(2, '0')}`;
}

export function addDays(day: string, n: number): string {
  const [y, m, d] = day.split('-').map(Number);
  return localDay(new Date(y, m - 1, d + n));
}
