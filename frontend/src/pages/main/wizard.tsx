// First-run set-up: permissions, memory start, privacy filter, analysis engine, then start.
import { useEffect, useState } from 'preact/hooks';
import { call, errorText } from '../../shared/bridge';
import { LlmEndpoint } from './parts/llm-endpoint';
import { MemoryStart } from './parts/memory-start';
import { PrivacyFilter } from './parts/privacy-filter';

export interface Permissions {
  screen_recording: boolean;
  accessibility: boolean;
}

export function readPermissions(v: unknown): Permissions | null {
  if (!v || typeof v !== 'object') return null;
  const o = v as Record<string, unknown>;
  return { screen_recording: o.screen_recording === true, accessibility: o.accessibility === true };
}

function PermissionsStep() {
  const [perm, setPerm] = useState<Permissions | null>(null);
  const [firstScreen, setFirstScreen] = useState<boolean | null>(null);
  const [error, setError] = useState<string | null>(null);
  const refresh = async () => {
    try {
      const p = readPermissions(await call('check_permissions'));
      setPerm(p);
      setFirstScreen((f) => (f === null && p ? p.screen_recording : f));
    } catch (e) {
      setError(errorText(e));
    }
  };
  useEffect(() => {
    void refresh();
    const onFocus = () => void refresh();
    window.addEventListener('focus', onFocus);
    return () => window.removeEventListener('focus', onFocus);
  }, []);
  const act = async (f: () => Promise<unknown>) => {
    setError(null);
    try {
      await f();
    } catch (e) {
      setError(errorText(e));
    }
    await refresh();
  };
  const row = (label: string, why: string, granted: boolean | undefined, kind: 'screen_recording' | 'accessibility') => (
    <div class="perm-row" data-perm={kind}>
      <div>
        <strong>{label}</strong>
        <div class="muted small">{why}</div>
      </div>
      <span class={granted ? 'pill ok' : 'pill warn'}>{granted ? 'Granted' : 'Required'}</span>
      {!granted && (
        <>
          <button onClick={() => act(() => call(kind === 'screen_recording' ? 'request_screen_recording' : 'request_accessibility'))}>
            Grant
          </button>
          <button onClick={() => act(() => call('open_permission_settings', { kind }))}>Open Settings</button>
        </>
      )}
    </div>
  );
  return (
    <div>
      <h1>Welcome to ORVO.AI</h1>
      <p class="muted">
        ORVO.AI remembers what you work on so you can search it, see where your focus went, and pick up where you left off. It needs two
        permissions.
      </p>
      {perm === null && !error ? (
        <div class="loading muted">Checking permissions…</div>
      ) : (
        <div class="perm-list">
          {row('Screen recording', 'To read the text of the window you work in.', perm?.screen_recording, 'screen_recording')}
          {row('Accessibility', 'To know the active app, window titles and typing activity.', perm?.accessibility, 'accessibility')}
        </div>
      )}
      {firstScreen === false && perm?.screen_recording && (
        <p class="notice-line">
          Screen recording granted — restart ORVO.AI to start capturing.{' '}
          <button onClick={() => void call('restart_app').catch(() => {})}>Restart now</button>
        </p>
      )}
      {error && <p class="error">{error}</p>}
    </div>
  );
}

const STEPS = ['permissions', 'memory', 'privacy', 'engine', 'done'] as const;

export function FirstRunWizard({ onDone }: { onDone: (takeTour: boolean) => void }) {
  const [i, setI] = useState(0);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const step = STEPS[i];

  const finish = async (startMemory: boolean, takeTour: boolean) => {
    setBusy(true);
    setError(null);
    try {
      if (startMemory) await call('start_capture');
      await call('mark_first_run_setup_done');
      onDone(takeTour);
    } catch (e) {
      setError(errorText(e));
    } finally {
      setBusy(false);
    }
  };

  return (
    <div class="wizard" data-testid="wizard" data-step={step}>
      <div class="wizard-card">
        <div class="wizard-dots" aria-hidden="true">
          {STEPS.map((s, k) => (
            <span class={k <= i ? 'dot on' : 'dot'} key={s} />
          ))}
        </div>
        <div class="wizard-body">
          {step === 'permissions' && <PermissionsStep />}
          {step === 'memory' && (
            <div>
              <h1>When should Memory start?</h1>
              <p class="muted">You can change this later in Settings.</p>
              <MemoryStart />
            </div>
          )}
          {step === 'privacy' && (
            <div>
              <h1>Privacy filter</h1>
              <p class="muted">Choose which apps ORVO.AI may look at. Everything stays on this computer, encrypted.</p>
              <PrivacyFilter />
            </div>
          )}
          {step === 'engine' && (
            <div>
              <h1>Analysis engine</h1>
              <p class="muted">The model that turns your day into summaries and insights.</p>
              <LlmEndpoint />
            </div>
          )}
          {step === 'done' && (
            <div class="all-set">
              <h1>You're all set</h1>
              <p class="muted">Start Memory now, or take a quick look around first.</p>
              <div class="col">
                <button class="primary big" disabled={busy} onClick={() => finish(true, false)}>
                  Start Memory
                </button>
                <button disabled={busy} onClick={() => finish(false, true)}>
                  Take the 60-second tour
                </button>
                <button class="link" disabled={busy} onClick={() => finish(false, false)}>
                  Skip for now
                </button>
              </div>
              {error && <p class="error">{error}</p>}
            </div>
          )}
        </div>
        <div class="wizard-nav">
          <button disabled={i === 0 || busy} onClick={() => setI(i - 1)}>
            Back
          </button>
          {step !== 'done' && (
            <button class="primary" onClick={() => setI(i + 1)}>
              Next
            </button>
          )}
        </div>
      </div>
    </div>
  );
}
