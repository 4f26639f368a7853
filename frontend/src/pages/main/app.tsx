// The main window: sidebar, the current view, toasts.
import { useEffect, useMemo, useState } from 'preact/hooks';
import { inShell } from '../../shared/bridge';
import { onToast, useCommand, type Toast } from './common';
import { navigate, takePayload, useNav, VIEWS } from './nav';
import { VIEW_COMPONENTS } from './views';

function Sidebar({ current }: { current: string }) {
  const groups = ['', 'Context Engineering', 'Productivity', 'System'] as const;
  return (
    <nav class="sidebar" aria-label="Views">
      <div class="brand">ORVO.AI</div>
      {groups.map((g) => (
        <div class="nav-group" key={g}>
          {g && <div class="nav-group-title">{g}</div>}
          {VIEWS.filter((v) => v.group === g).map((v) => (
            <button class="nav-item" data-view={v.id} aria-current={current === v.id ? 'page' : undefined} onClick={() => navigate(v.id)}>
              {v.label}
            </button>
          ))}
        </div>
      ))}
      <CaptureState />
      <button class="nav-item" data-view="voice_notes" aria-current={current === 'voice_notes' ? 'page' : undefined} onClick={() => navigate('voice_notes')}>
        Notes
      </button>
    </nav>
  );
}

function CaptureState() {
  const st = useCommand<any>('get_status', {}, []);
  if (!st.data) return null;
  return <div class="capture-state" data-testid="capture">{st.data.running ? 'Memory on' : 'Memory off'}</div>;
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

export function App() {
  const nav = useNav();
  // Taken once per navigation: a re-render of the same view does not replay the link.
  const payload = useMemo(() => takePayload(nav.view), [nav.seq]);
  const View = VIEW_COMPONENTS[nav.view];
  return (
    <div class="main-shell">
      <Sidebar current={nav.view} />
      <main class="content">
        {!inShell() && <p class="muted">Open this page from the ORVO.AI application.</p>}
        <View key={nav.seq} payload={payload} />
      </main>
      <Toasts />
    </div>
  );
}
