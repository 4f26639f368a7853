// The account: whether someone is signed in, the sign-in gate, the re-read before the session
// expires, and the account menu.
import { useEffect, useRef, useState } from 'preact/hooks';
import { call, errorText, inShell } from '../../shared/bridge';
import { resolveTheme, setThemePref, useThemePref } from '../../shared/theme';

export interface User {
  name?: string | null;
  email?: string | null;
  picture_url?: string | null;
  expires_in?: number | null;
}
export type SessionPhase = 'checking' | 'signed-out' | 'signed-in';

// Read the account again this long before the session runs out, but never sooner than the floor.
const REREAD_AHEAD_S = 60;
const REREAD_FLOOR_S = 30;

export function rereadDelayMs(expiresIn: unknown): number | null {
  if (typeof expiresIn !== 'number' || !Number.isFinite(expiresIn)) return null;
  return Math.max(REREAD_FLOOR_S, expiresIn - REREAD_AHEAD_S) * 1000;
}

const isUser = (v: unknown): v is User => !!v && typeof v === 'object' && !Array.isArray(v);

export function useSession(onSignedIn: () => void) {
  const [phase, setPhase] = useState<SessionPhase>(inShell() ? 'checking' : 'signed-in');
  const [user, setUser] = useState<User | null>(null);
  const timer = useRef<ReturnType<typeof setTimeout>>();
  const alive = useRef(true);

  const schedule = (u: User) => {
    clearTimeout(timer.current);
    const ms = rereadDelayMs(u.expires_in);
    if (ms !== null) timer.current = setTimeout(() => void reread(), ms);
  };

  const accept = (u: unknown): boolean => {
    if (!alive.current) return false;
    if (!isUser(u)) {
      clearTimeout(timer.current);
      setUser(null);
      setPhase('signed-out');
      return false;
    }
    setUser(u);
    setPhase('signed-in');
    schedule(u);
    return true;
  };

  const reread = async () => {
    try {
      accept(await call('auth_get_user'));
    } catch {
      // A failed read (backend unreachable) is not a sign-out; the next start reads again.
    }
  };

  useEffect(() => {
    alive.current = true;
    if (!inShell()) return;
    void (async () => {
      let signedIn = false;
      try {
        signedIn = (await call('auth_is_logged_in')) === true;
      } catch {
        signedIn = false;
      }
      if (!alive.current) return;
      if (!signedIn) return setPhase('signed-out');
      try {
        accept(await call('auth_get_user'));
      } catch {
        setPhase('signed-in');
      }
    })();
    return () => {
      alive.current = false;
      clearTimeout(timer.current);
    };
  }, []);

  const login = async () => {
    const u = await call('auth_login');
    if (accept(u)) onSignedIn();
  };

  const logout = async () => {
    clearTimeout(timer.current);
    try {
      await call('auth_logout');
    } finally {
      setUser(null);
      setPhase('signed-out');
    }
  };

  return { phase, user, login, logout };
}

/// The core's answer when no account service answers at the address it tried.
export const UNREACHABLE_PREFIX = 'Cannot reach the sign-in service at ';

/// Where the account service is, changeable from the gate: without it the gate would be a dead end.
function ServiceAddress({ retry, busy }: { retry: () => Promise<void>; busy: boolean }) {
  const [url, setUrl] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  useEffect(() => {
    call('auth_get_backend_url').then(
      (u) => setUrl((cur) => cur ?? u ?? ''),
      () => setUrl((cur) => cur ?? ''),
    );
  }, []);
  const save = async (e: Event) => {
    e.preventDefault();
    setError(null);
    try {
      // Empty goes back to the built-in address.
      await call('auth_set_backend_url', { url: (url ?? '').trim() });
    } catch (err) {
      setError(errorText(err));
      return;
    }
    await retry();
  };
  return (
    <form class="gate-address" data-testid="backend-address" onSubmit={save}>
      <label for="backend-url">Sign-in service address (backend_url)</label>
      <div class="row">
        <input
          id="backend-url"
          type="text"
          spellcheck={false}
          value={url ?? ''}
          disabled={url === null}
          placeholder="https://…"
          onInput={(e) => setUrl((e.target as HTMLInputElement).value)}
        />
        <button type="submit" disabled={busy || url === null}>
          Save and try again
        </button>
      </div>
      {error && <p class="error">{error}</p>}
      <p class="muted small">Recording works without signing in: turn it on with “Recording On” in the tray menu.</p>
    </form>
  );
}

export function SignInGate({ login }: { login: () => Promise<void> }) {
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const go = async () => {
    setBusy(true);
    setError(null);
    try {
      await login();
    } catch (e) {
      setError(errorText(e));
    } finally {
      setBusy(false);
    }
  };
  return (
    <div class="gate" data-testid="sign-in-gate">
      <div class="gate-card">
        <img class="logo" src="/assets/orvo-logo-BCL-6GZA.png" alt="" onError={(e) => ((e.target as HTMLElement).style.display = 'none')} />
        <h1>ORVO.AI</h1>
        <p class="muted">Your activity memory and focus assistant. Sign in to continue.</p>
        <button class="primary big" onClick={go} disabled={busy}>
          {busy ? 'Opening browser…' : 'Sign in with Google'}
        </button>
        {error && <p class="error">{error}</p>}
        {error?.startsWith(UNREACHABLE_PREFIX) && <ServiceAddress retry={go} busy={busy} />}
      </div>
    </div>
  );
}

export const DOCS_URL = 'https://docs.orvo.ai';

export function AccountMenu(props: { user: User | null; onCheckUpdates: () => void; onTour: () => void; onExit: () => void }) {
  const [open, setOpen] = useState(false);
  const theme = resolveTheme(useThemePref());
  const ref = useRef<HTMLDivElement>(null);
  useEffect(() => {
    if (!open) return;
    const close = (e: MouseEvent) => {
      if (ref.current && !ref.current.contains(e.target as Node)) setOpen(false);
    };
    document.addEventListener('mousedown', close);
    return () => document.removeEventListener('mousedown', close);
  }, [open]);
  const u = props.user;
  const name = (u?.name && String(u.name)) || (u?.email && String(u.email)) || 'Account';
  const item = (label: string, f: () => void) => (
    <button
      role="menuitem"
      class="menu-item"
      onClick={() => {
        setOpen(false);
        f();
      }}
    >
      {label}
    </button>
  );
  return (
    <div class="account" ref={ref}>
      <button class="account-button" aria-haspopup="menu" aria-expanded={open} onClick={() => setOpen(!open)} data-testid="account-button">
        {u?.picture_url && /^https?:\/\//.test(String(u.picture_url)) ? (
          <img class="avatar" src={String(u.picture_url)} alt="" referrerpolicy="no-referrer" />
        ) : (
          <span class="avatar letter">{name.slice(0, 1).toUpperCase()}</span>
        )}
        <span class="account-name">{name}</span>
      </button>
      {open && (
        <div class="menu" role="menu" data-testid="account-menu">
          {u?.email && (
            <div class="menu-note muted" title={u.email}>
              {u.email}
            </div>
          )}
          <div class="seg menu-theme" role="group" aria-label="Theme">
            {(['light', 'dark'] as const).map((t) => (
              <button aria-pressed={theme === t} onClick={() => setThemePref(t)}>
                {t === 'light' ? 'Light' : 'Dark'}
              </button>
            ))}
          </div>
          {item('Check for updates', props.onCheckUpdates)}
          {item('Tour', props.onTour)}
          {item('Docs', () => void call('open_external_url', { url: DOCS_URL }).catch(() => {}))}
          {item('Exit', props.onExit)}
        </div>
      )}
    </div>
  );
}
