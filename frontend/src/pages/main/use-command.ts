// How the main window's views read and change the core: a reader with loading/empty/error state,
// and one change at a time with its error.
import { useCallback, useEffect, useRef, useState } from 'preact/hooks';
import { call, errorText, type ArgsOf } from '../../shared/bridge';
import type { CommandArgs, CommandName, CommandReply } from '../../shared/commands.gen';

export interface Loaded<T> {
  loading: boolean;
  data: T | undefined;
  error: string | null;
  reload: () => void;
}

/// Runs a reader when `deps` change (never while `args` is null); a reply that arrives after a
/// newer request is dropped.
export function useCommand<K extends CommandName>(name: K, args: CommandArgs[K] | null, deps: unknown[]): Loaded<CommandReply[K]> {
  type T = CommandReply[K];
  const [st, set] = useState<{ loading: boolean; data: T | undefined; error: string | null }>({
    loading: args !== null,
    data: undefined,
    error: null,
  });
  const seq = useRef(0);
  const [tick, setTick] = useState(0);
  useEffect(() => {
    if (args === null) return;
    const mine = ++seq.current;
    set((s) => ({ ...s, loading: true, error: null }));
    call(name, ...([args] as ArgsOf<K>)).then(
      (data) => mine === seq.current && set({ loading: false, data, error: null }),
      (e: unknown) => mine === seq.current && set({ loading: false, data: undefined, error: errorText(e) }),
    );
  }, [...deps, tick]);
  const reload = useCallback(() => setTick((t) => t + 1), []);
  return { ...st, reload };
}

export interface Action {
  busy: boolean;
  error: string | null;
  run: (f: () => Promise<unknown>) => Promise<boolean>;
  clear: () => void;
}

/// Runs one change at a time and keeps its error to show next to the control.
export function useAction(): Action {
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
