// The main window: sign-in gate, first-run set-up, then the sidebar with the current view, and
// everything page-wide around the views (updates, capture switch, banners, events, tour, drops).
import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState } from 'preact/hooks';
import { call, errorText, inShell, isDemoMode } from '../../shared/bridge';
import { isObject, textList } from '../../shared/checks';
import { useEvent } from '../../shared/hooks';
import type { CaptureStatus, ModelStatus } from '../../shared/records';
import { PermissionBanners } from './banners';
import { onToast, toast, type Toast } from './toast';
import { EntityModelIndicator, ModelDialog } from './model-dialog';
import { currentView, navigate, openDeepLink, takePayload, useNav, VIEWS } from './nav';
import { KeyringCheck } from './keyring';
import { AccountMenu, SignInGate, useSession, type User } from './session';
import { Checklist, checklistDone, readOnboarding, saveOnboarding, setTourDemo, Tour, VISIT_ITEM, type Onboarding } from './tour';
import { AFTER_SIGN_IN_MS, checkForUpdate, UpdateOffer, useScheduledChecks } from './updates';
import { VIEW_COMPONENTS } from './views';
import { isVoiceRecording, voiceNotesChanged } from './views/voice-bus';
import { FirstRunWizard } from './wizard';

const GOAL_TOAST_MS = 5000;
const ACHIEVED = ['Nice work.', 'Another one down.', 'Solid progress.', "That's a wrap.", 'Nailed it.'];
const PROGRESS = ["You're on track.", 'Keep the momentum.', 'Getting closer.'];
const pick = (l: string[]) => l[Math.floor(Math.random() * l.length)];

/// The sidebar's capture switch: shows whether Memory runs and starts or stops it.
function CaptureSwitch({ touring, onStarted }: { touring: boolean; onStarted: () => void }) {
  const [st, setSt] = useState<CaptureStatus | null>(null);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const read = useCallback(async () => {
    try {
      setSt((await call('get_status')) ?? null);
    } catch (e) {
      setError(errorText(e));
    }
  }, []);
  useEffect(() => void read(), [touring]);
  // The tray, the start-up and the capture loop change it too.
  useEvent('capture-status', () => void read());
  const toggle = async () => {
    // During the tour the switch is only shown, never used: the tour changes nothing.
    if (touring || busy || !st) return;
    setBusy(true);
    setError(null);
    try {
      if (st.running) await call('stop_capture');
      else {
        await call('start_capture');
        onStarted();
      }
    } catch (e) {
      setError(errorText(e));
    } finally {
      setBusy(false);
      await read();
    }
  };
  const on = !!st?.running;
  const trouble = on ? (st?.failing ?? st?.paused ?? null) : null;
  const state = !on ? 'off' : st?.failing ? 'failing' : st?.paused ? 'paused' : 'on';
  return (
    <div class="capture" data-testid="capture" data-running={on ? 'true' : 'false'} data-state={state}>
      <button class={`capture-switch ${state}`} role="switch" aria-checked={on} disabled={busy || !st} onClick={toggle}>
        <span class="capture-dot" aria-hidden="true" />
        <span class="capture-text">
          <strong>{state === 'failing' ? 'Memory failing' : state === 'paused' ? 'Memory paused' : on ? 'Memory on' : 'Memory off'}</strong>
          <span class="muted small" data-testid="capture-detail">
            {trouble ?? (on ? (st?.interval_secs ? `Every ${st.interval_secs} s · click to pause` : 'Click to pause') : 'Click to start')}
          </span>
        </span>
      </button>
      {error && <p class="error small">{error}</p>}
    </div>
  );
}

function Toasts() {
  const [list, setList] = useState<Toast[]>([]);
  useEffect(
    () =>
      onToast((t) => {
        setList((l) => [...l, t]);
        setTimeout(() => setList((l) => l.filter((x) => x.id !== t.id)), t.ms);
      }),
    [],
  );
  return (
    <div class="toasts" role="status" aria-live="polite">
      {list.map((t) => (
        <div class="toast" key={t.id}>
          <strong>{t.title}</strong>
          {t.body && <div>{t.body}</div>}
        </div>
      ))}
    </div>
  );
}

interface ShellProps {
  user: User | null;
  logout: () => Promise<void>;
}

function Sidebar(props: {
  current: string;
  touring: boolean;
  user: User | null;
  onboarding: Onboarding | null;
  onCaptureStarted: () => void;
  onTour: () => void;
  onDismissChecklist: () => void;
  onExit: () => void;
}) {
  const groups = ['', 'Context Engineering', 'Productivity', 'System'] as const;
  return (
    <nav class="sidebar" aria-label="Views">
      <div class="brand">
        <img class="logo" src="/assets/orvo-logo-BCL-6GZA.png" alt="" onError={(e) => ((e.target as HTMLElement).style.display = 'none')} />
        <span>ORVO.AI</span>
      </div>
      <CaptureSwitch touring={props.touring} onStarted={props.onCaptureStarted} />
      {groups.map((g) => (
        <div class="nav-group" key={g}>
          {g && <div class="nav-group-title">{g}</div>}
          {VIEWS.filter((v) => v.group === g).map((v) => (
            <button
              class="nav-item"
              data-view={v.id}
              aria-current={props.current === v.id ? 'page' : undefined}
              onClick={() => navigate(v.id)}
            >
              {v.label}
            </button>
          ))}
        </div>
      ))}
      <button
        class="nav-item notes"
        data-view="voice_notes"
        aria-current={props.current === 'voice_notes' ? 'page' : undefined}
        onClick={() => navigate('voice_notes')}
      >
        Notes
      </button>
      <div class="sidebar-foot">
        <UpdateOffer />
        <EntityModelIndicator />
        {props.onboarding && !props.onboarding.dismissed && !checklistDone(props.onboarding) && !props.touring && (
          <Checklist state={props.onboarding} onReplay={props.onTour} onDismiss={props.onDismissChecklist} />
        )}
        {inShell() && (
          <AccountMenu user={props.user} onCheckUpdates={() => void checkForUpdate(true)} onTour={props.onTour} onExit={props.onExit} />
        )}
      </div>
    </nav>
  );
}

/// Files dragged onto the window: imported as voice notes only on the Voice Notes view while
/// nothing is recording.
function useFileDrop(touring: boolean) {
  const [over, setOver] = useState(false);
  const accepts = () => currentView() === 'voice_notes' && !isVoiceRecording();
  useEvent('drag-enter', () => setOver(accepts()));
  useEvent('drag-over', () => setOver(accepts()));
  useEvent('drag-leave', () => setOver(false));
  useEvent('drag-drop', async (p) => {
    setOver(false);
    if (!accepts()) return;
    // The shell's drop event: file paths as the desktop gave them.
    const paths = isObject(p) ? textList(p.paths).filter((x) => x.length > 0) : [];
    if (paths.length === 0) return;
    try {
      const results = await call('voice_note_import', { paths });
      if (!touring && results) {
        const added = results.filter((r) => r.status === 'imported').length;
        toast(
          added === 1 ? '1 voice note added' : `${added} voice notes added`,
          added < results.length ? `${results.length - added} not added` : undefined,
        );
      }
      voiceNotesChanged();
    } catch (e) {
      toast('Import failed', errorText(e));
    }
  });
  return over;
}

function SignedIn({ user, logout }: ShellProps) {
  const nav = useNav();
  const payload = useMemo(() => takePayload(nav.view), [nav.seq]);
  const View = VIEW_COMPONENTS[nav.view];
  const [setup, setSetup] = useState<'checking' | 'wizard' | 'done'>(inShell() ? 'checking' : 'done');
  const [onboarding, setOnboarding] = useState<Onboarding | null>(null);
  const [modelNeeded, setModelNeeded] = useState<ModelStatus | null>(null);
  const [touring, setTouringState] = useState(false);
  // Demo mode switches with the tour, before any view or the sidebar reads again.
  const setTouring = (on: boolean) => {
    setTourDemo(on);
    setTouringState(on);
  };
  const onboardingRef = useRef<Onboarding | null>(null);
  onboardingRef.current = onboarding;

  useEffect(() => {
    if (!inShell()) return;
    call('get_first_run_setup_done').then(
      (done) => setSetup(done === false ? 'wizard' : 'done'),
      () => setSetup('done'),
    );
  }, []);

  useEffect(() => {
    if (setup !== 'done' || !inShell()) return;
    call('get_onboarding_state').then(
      (v) => setOnboarding(readOnboarding(v)),
      () => setOnboarding(null),
    );
    // Offered once: until the model is in place or the user skipped it.
    call('local_models_status').then(
      (s) => {
        const m = s?.models.find((x) => x.id === 'embedding');
        setModelNeeded(s && !s.setup_skipped && m && m.state !== 'present' ? m : null);
      },
      () => {},
    );
  }, [setup]);

  useScheduledChecks(setup === 'done');

  const updateOnboarding = (f: (o: Onboarding) => Onboarding) => {
    const cur = onboardingRef.current ?? readOnboarding(null);
    const next = f(cur);
    setOnboarding(next);
    void saveOnboarding(next);
  };
  const tick = (item: string) => {
    if (isDemoMode() || onboardingRef.current?.checklist[item]) return;
    updateOnboarding((o) => ({ ...o, checklist: { ...o.checklist, [item]: true } }));
  };

  // A view visited for real counts for the checklist.
  useEffect(() => {
    const item = VISIT_ITEM[nav.view];
    if (item && !touring && onboardingRef.current) tick(item);
  }, [nav.seq, onboarding !== null]);

  useEvent('navigate-to-entity', (p) => {
    const name = isObject(p) ? p.canonical_name : null;
    if (typeof name === 'string' && name) navigate('knowledge', { entityName: name });
  });
  useEvent('navigate-to-voice-note', (p) => {
    const id = Number(isObject(p) ? p.audioSourceId : NaN);
    if (Number.isSafeInteger(id)) navigate('voice_notes', { audioSourceId: id });
  });
  useEvent('goal-updated', (p) => {
    const achieved = isObject(p) && p.status === 'worked_on';
    const label = isObject(p) && typeof p.label === 'string' ? p.label : '';
    toast(
      achieved ? 'Goal achieved' : 'Making progress',
      [label, pick(achieved ? ACHIEVED : PROGRESS)].filter(Boolean).join(' — '),
      GOAL_TOAST_MS,
    );
  });

  // Deep links: the address's fragment at start and later, and app links inside rendered text.
  useEffect(() => {
    if (location.hash) openDeepLink(location.hash);
    const onHash = () => openDeepLink(location.hash);
    const onLink = (e: Event) => openDeepLink(String((e as CustomEvent).detail ?? ''));
    window.addEventListener('hashchange', onHash);
    window.addEventListener('orvo-internal-link', onLink);
    return () => {
      window.removeEventListener('hashchange', onHash);
      window.removeEventListener('orvo-internal-link', onLink);
    };
  }, []);

  const dropping = useFileDrop(touring);

  // The scrollers (the window, and the content box once it is the taller) outlive the views:
  // each view opens at its top, before a deep link scrolls to its target in the view's effects.
  const content = useRef<HTMLElement>(null);
  useLayoutEffect(() => {
    content.current?.scrollTo(0, 0);
    document.scrollingElement?.scrollTo(0, 0);
  }, [nav.seq]);

  if (setup === 'checking') return <div class="boot muted">Loading…</div>;
  if (setup === 'wizard')
    return (
      <FirstRunWizard
        onDone={(tour) => {
          setSetup('done');
          if (tour) setTouring(true);
        }}
      />
    );

  const endTour = (completed: boolean) => {
    setTouring(false);
    updateOnboarding((o) => ({ ...o, tour_completed: o.tour_completed || completed }));
    // Views reload their real data.
    navigate('dashboard');
  };

  return (
    <div class="main-shell">
      <Sidebar
        current={nav.view}
        touring={touring}
        user={user}
        onboarding={onboarding}
        onCaptureStarted={() => tick('first_capture')}
        onTour={() => setTouring(true)}
        onDismissChecklist={() => updateOnboarding((o) => ({ ...o, dismissed: true }))}
        onExit={() => void logout()}
      />
      <main ref={content} class={dropping ? 'content dropping' : 'content'}>
        {!inShell() && <p class="muted">Open this page from the ORVO.AI application.</p>}
        <PermissionBanners />
        <View key={nav.seq} payload={payload} />
        {dropping && (
          <div class="drop-zone" data-testid="drop-zone">
            Drop audio files to add them as voice notes
          </div>
        )}
      </main>
      {touring && <Tour onEnd={endTour} />}
      {modelNeeded && !touring && <ModelDialog model={modelNeeded} onClose={() => setModelNeeded(null)} />}
    </div>
  );
}

// Behind the keyring check: the account, then the signed-in window.
function Account() {
  const afterSignIn = useRef<ReturnType<typeof setTimeout>>();
  const session = useSession(() => {
    clearTimeout(afterSignIn.current);
    afterSignIn.current = setTimeout(() => void checkForUpdate(false), AFTER_SIGN_IN_MS);
  });
  useEffect(() => () => clearTimeout(afterSignIn.current), []);
  return (
    <>
      {session.phase === 'checking' && <div class="boot muted">Loading…</div>}
      {session.phase === 'signed-out' && <SignInGate login={session.login} />}
      {session.phase === 'signed-in' && <SignedIn user={session.user} logout={session.logout} />}
    </>
  );
}

export function App() {
  return (
    <>
      <KeyringCheck>{() => <Account />}</KeyringCheck>
      <Toasts />
    </>
  );
}
