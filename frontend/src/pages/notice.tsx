// The notice window: "What should I notice?" — entity chips from the window in view (Look) or from
// what is said (Listen), and an agent that answers about the chosen one.
import { render } from 'preact';
import { useEffect, useRef, useState } from 'preact/hooks';
import { call, inShell } from '../shared/bridge';
import { useEvent, useKey } from '../shared/hooks';
import { getItem, KEYS, setItem } from '../shared/storage';
import { AgentPane, type DetectedEntity, displayName, DragBar, EntityChip, EntityStatus, ErrorLine } from '../shared/ui';
import { SettingsPanel } from './notice/settings-panel';
import { useNoticeSettings } from './notice/settings';
import { useAutoRefresh, useLook } from './notice/use-look';
import { useListen } from './notice/use-listen';
import { startWidening, useNoticeWindow } from './notice/use-notice-window';
import '../shared/base.css';
import './notice.css';
import { followTheme } from '../shared/theme';

type Lens = 'look' | 'listen';

const savedLens = (): Lens | null => {
  const v = getItem(KEYS.noticeMode);
  return v === 'look' || v === 'listen' ? v : null;
};

function Notice() {
  const [lens, setLens] = useState<Lens | null>(savedLens);
  const [selected, setSelected] = useState<string | null>(null);
  const [prompt, setPrompt] = useState('');
  const [error, setError] = useState<string | null>(null);
  const [showSettings, setShowSettings] = useState(false);
  // Auto-refresh rests while the window is hidden, until the core asks for a new look.
  const [autoOn, setAutoOn] = useState(true);
  const selectedRef = useRef(selected);
  selectedRef.current = selected;
  const lensRef = useRef(lens);
  lensRef.current = lens;
  const listenWasOn = useRef(false);
  const root = useRef<HTMLDivElement>(null);

  const settings = useNoticeSettings(setError);
  const look = useLook({ settings: settings.ref, selected: selectedRef, onSelect: setSelected, onError: setError });
  const listen = useListen(setError);
  useAutoRefresh(lens === 'look' && autoOn, settings.settings, look, selectedRef);
  useNoticeWindow(root);

  const clear = () => {
    look.reset();
    setSelected(null);
    setPrompt('');
    setError(null);
  };

  const chooseLens = (l: Lens) => {
    if (l === lens) return;
    setItem(KEYS.noticeMode, l);
    if (lens === 'listen' && listen.listening) {
      listenWasOn.current = true;
      void listen.stop();
    }
    if (l === 'listen' && listenWasOn.current) {
      listenWasOn.current = false;
      void listen.start();
    }
    setLens(l);
    if (l === 'look' && look.chips.length === 0) void look.look(true);
  };

  useEffect(() => {
    if (!inShell()) return;
    // Look's first pass needs the settings (local or model recogniser).
    void settings.load().then(() => {
      if (lensRef.current === 'look') void look.look(true);
    });
  }, []);

  useEvent('notice-recapture', () => {
    setAutoOn(true);
    if (lens === 'look' || lens === null) void look.look(true);
  });
  useEvent('notice-reset', () => {
    clear();
    void settings.load();
  });
  useEvent('notice-window-hiding', () => {
    setAutoOn(false);
    look.cancel();
    if (listen.listening) {
      void listen.stop();
      listen.clearHeard();
    }
  });

  useKey((e) => {
    if (e.key === 'Escape') void call('close_notice_overlay').catch(() => {});
  });

  const deselect = () => {
    setSelected(null);
    look.release();
  };

  const sel = look.chips.find((c) => c.name === selected) ?? null;
  const heardChips: DetectedEntity[] = listen.heard.map((h) => ({ name: h.text, type: h.class, match: h.match }));
  const shownChips = lens === 'listen' ? heardChips : look.chips;

  return (
    <div class="notice" ref={root}>
      <DragBar>
        <span class="title">What should I notice?</span>
        <div class="seg" role="group" aria-label="Lens">
          <button aria-pressed={lens === 'look'} onClick={() => chooseLens('look')}>
            Look
          </button>
          <button aria-pressed={lens === 'listen'} onClick={() => chooseLens('listen')}>
            Listen
          </button>
        </div>
        <button aria-label="Settings" aria-expanded={showSettings} onClick={() => setShowSettings(!showSettings)}>
          <svg width="14" height="14" viewBox="0 0 16 16" aria-hidden="true">
            <path fill="currentColor" d="M2 4h12v1.5H2zm0 3.25h12v1.5H2zm0 3.25h12V12H2z" />
          </svg>
        </button>
      </DragBar>
      <div class="body">
        {!inShell() && <div class="empty">The application runtime is unavailable.</div>}
        {showSettings && <SettingsPanel settings={settings.settings} save={(s) => void settings.save(s)} />}
        {lens === null && inShell() && (
          <div class="chooser">
            <button onClick={() => chooseLens('look')}>
              <strong>Look</strong>
              <span class="muted">Entities in the window you are looking at</span>
            </button>
            <button onClick={() => chooseLens('listen')}>
              <strong>Listen</strong>
              <span class="muted">Entities in what is being said</span>
            </button>
          </div>
        )}
        {lens === 'look' && (
          <div class="look-bar">
            <button onClick={() => void look.look(true)} disabled={look.looking}>
              {look.looking ? 'Looking…' : 'Look again'}
            </button>
            {look.note && <span class="muted">{look.note}</span>}
          </div>
        )}
        {lens === 'listen' && listen.activated === false && (
          <div class="activate">
            <p>Listen needs the Tovra engine</p>
            <p class="muted">The speech model downloads once; after that Listen works offline.</p>
            <button class="primary" disabled={listen.activating} onClick={() => void listen.activate()}>
              {listen.activating ? 'Preparing…' : 'Prepare Tovra'}
            </button>
          </div>
        )}
        {lens === 'listen' && listen.activated && (
          <div class="look-bar">
            <button class="primary" onClick={() => void (listen.listening ? listen.stop() : listen.start())}>
              {listen.listening ? 'Pause' : 'Listen'}
            </button>
          </div>
        )}
        <ErrorLine text={error} />
        {lens && (
          <div class="chips">
            {shownChips.map((c) => (
              <EntityChip
                key={c.name}
                entity={c}
                selected={c.name === selected}
                onSelect={() => {
                  if (c.name === selected) return deselect();
                  setSelected(c.name);
                  setPrompt(`Tell me about ${displayName(c)}`);
                }}
              />
            ))}
          </div>
        )}
        {look.held && <div class="muted status">New entities are waiting; deselect to see them.</div>}
        {sel && <EntityStatus entity={sel} />}
        {lens && <AgentPane prompt={prompt} setPrompt={setPrompt} selected={sel} detected={shownChips} ocrText={look.ocrText} />}
      </div>
      <div class="grip" aria-hidden="true" onMouseDown={(e) => startWidening(e)} />
    </div>
  );
}

followTheme();
render(<Notice />, document.getElementById('notice-app')!);
