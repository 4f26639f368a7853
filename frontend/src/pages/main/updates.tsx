// Update checks: silent ones on a timer and after sign-in, loud ones the user asks for, and the
// install with its progress. One check at a time, none while an update is offered or downloading.
import { useEffect, useState } from 'preact/hooks';
import { api, call, errorText } from '../../shared/bridge';
import { isObject } from '../../shared/checks';
import { useEvent } from '../../shared/hooks';
import { toast } from './toast';

export const FIRST_CHECK_MS = 8_000;
export const CHECK_EVERY_MS = 360 * 60_000;
export const AFTER_SIGN_IN_MS = 1_000;
// The check sets no time limit of its own; the core's updater gives the request 30 s and a session
// renewal may come first. A check still unanswered after this long counts as finished, so one lost
// reply cannot block every later check.
export const CHECK_STALE_MS = 60_000;
const TOAST_MS = 4_000;

export type UpdatePhase = 'idle' | 'checking' | 'offered' | 'downloading';
export interface UpdateState {
  phase: UpdatePhase;
  version: string | null;
  percent: number | null;
}

let st: UpdateState = { phase: 'idle', version: null, percent: null };
let checkStarted = 0;
let checkSeq = 0;
const subs = new Set<(s: UpdateState) => void>();

function set(next: Partial<UpdateState>): void {
  st = { ...st, ...next };
  subs.forEach((f) => f(st));
}

export function updateState(): UpdateState {
  return st;
}

async function appVersion(): Promise<string> {
  try {
    const v = await api()?.shell?.app?.version?.();
    return typeof v === 'string' ? v : '';
  } catch {
    return '';
  }
}

/// Asks the core whether a newer version exists. `byUser` checks report every outcome.
export async function checkForUpdate(byUser: boolean): Promise<void> {
  if (st.phase === 'offered' || st.phase === 'downloading') {
    if (byUser && st.phase === 'offered') toast('Update available', `v${st.version} is ready to install`, TOAST_MS);
    return;
  }
  if (st.phase === 'checking' && Date.now() - checkStarted < CHECK_STALE_MS) return;
  const mine = ++checkSeq;
  checkStarted = Date.now();
  set({ phase: 'checking' });
  let reply: unknown = null;
  try {
    reply = await call('check_for_update');
  } catch {
    reply = null;
  }
  // A check given up as stale may still answer; a newer check owns the state by then.
  if (mine !== checkSeq) return;
  if (typeof reply === 'string' && reply.startsWith('update_available:')) {
    const version = reply.slice(reply.indexOf(':') + 1);
    set({ phase: 'offered', version });
    toast('Update available', `Version ${version} is ready`, TOAST_MS);
    return;
  }
  set({ phase: 'idle' });
  if (!byUser) return;
  if (reply === 'up_to_date') {
    const v = await appVersion();
    toast('You’re up to date', `v${v} — checked just now`, TOAST_MS);
  } else {
    toast('Update check failed', 'Couldn’t reach the update service', TOAST_MS);
  }
}

/// Downloads and installs the offered update; the app restarts on success, so any answer is a failure.
export async function installUpdate(): Promise<void> {
  if (st.phase !== 'offered') return;
  set({ phase: 'downloading', percent: 0 });
  try {
    await call('install_update');
  } catch (e) {
    void errorText(e);
  }
  set({ phase: 'offered', percent: null });
  toast('Install failed', 'Couldn’t install the update', TOAST_MS);
}

export function useUpdateState(): UpdateState {
  const [s, setS] = useState(st);
  useEffect(() => {
    subs.add(setS);
    setS(st);
    return () => void subs.delete(setS);
  }, []);
  return s;
}

/// The periodic checks: 8 s after the sidebar appears, then every 360 minutes.
export function useScheduledChecks(active: boolean): void {
  useEffect(() => {
    if (!active) return;
    const first = setTimeout(() => void checkForUpdate(false), FIRST_CHECK_MS);
    const every = setInterval(() => void checkForUpdate(false), CHECK_EVERY_MS);
    return () => {
      clearTimeout(first);
      clearInterval(every);
    };
  }, [active]);
}

/// The offer in the sidebar, with the download's progress while it installs.
export function UpdateOffer() {
  const s = useUpdateState();
  useEvent('update-progress', (p) => {
    if (st.phase !== 'downloading') return;
    if (!isObject(p)) return;
    const done = Number(p.downloaded);
    const total = Number(p.total);
    if (Number.isFinite(done) && Number.isFinite(total) && total > 0) set({ percent: Math.min(100, Math.floor((done / total) * 100)) });
  });
  if (s.phase !== 'offered' && s.phase !== 'downloading') return null;
  return (
    <div class="update-offer" data-testid="update-offer">
      <div>
        <strong>Update {s.version}</strong>
      </div>
      {s.phase === 'downloading' ? (
        <div class="progress" role="progressbar" aria-valuenow={s.percent ?? 0} aria-valuemin={0} aria-valuemax={100}>
          <div class="bar" style={{ width: `${s.percent ?? 0}%` }} />
          <span class="muted">Installing… {s.percent ?? 0}%</span>
        </div>
      ) : (
        <button class="primary" onClick={() => void installUpdate()}>
          Click to install and restart
        </button>
      )}
    </div>
  );
}
