import { render } from 'preact';
import { useEffect, useRef, useState } from 'preact/hooks';
import { call, channel, errorText, inShell } from '../shared/bridge';
import { useEvent, useKey } from '../shared/hooks';
import { ENTITY_TYPE_IDS, entityType } from '../shared/palette';
import { getItem, KEYS, setItem } from '../shared/storage';
import { addUnique, AgentPane, DetectedEntity, displayName, DragBar, EntityChip, EntityStatus, ErrorLine } from '../shared/ui';
import { currentMonitor, outerPosition, outerSize, persistPosition, restorePosition, setPosition, setSize, startResizeDragging } from '../shared/win';
import { HeardEntity, mergeEntities, startTranscriber, stopTranscriber } from './transcriber-client';
import '../shared/base.css';
import './notice.css';

type Lens = 'look' | 'listen';
const OWNER = 'notice';
const BOTTOM_GAP = 12;

interface NoticeSettings { known_only: boolean; types_filter: string[]; look_auto_refresh: boolean; look_refresh_secs: number }
const DEFAULTS: NoticeSettings = { known_only: false, types_filter: [], look_auto_refresh: false, look_refresh_secs: 5 };

function mergeSettings(v: any): NoticeSettings {
  if (!v || typeof v !== 'object') return { ...DEFAULTS };
  const secs = Number(v.look_refresh_secs);
  return {
    known_only: typeof v.known_only === 'boolean' ? v.known_only : DEFAULTS.known_only,
    types_filter: Array.isArray(v.types_filter) ? v.types_filter.filter((t: unknown) => typeof t === 'string') : [],
    look_auto_refresh: typeof v.look_auto_refresh === 'boolean' ? v.look_auto_refresh : DEFAULTS.look_auto_refresh,
    look_refresh_secs: Number.isFinite(secs) ? Math.max(1, Math.floor(secs)) : DEFAULTS.look_refresh_secs,
  };
}

/// A saved position is reused only when some monitor holds it within 40 px of its edges.
export const noticeFits = (p: { x: number; y: number }, m: { position: { x: number; y: number }; size: { width: number; height: number } }) =>
  p.x >= m.position.x - 40 && p.x <= m.position.x + m.size.width - 40 &&
  p.y >= m.position.y - 40 && p.y <= m.position.y + m.size.height - 40;

const savedLens = (): Lens | null => {
  const v = getItem(KEYS.noticeMode);
  return v === 'look' || v === 'listen' ? v : null;
};

function Notice() {
  const [lens, setLens] = useState<Lens | null>(savedLens);
  const [settings, setSettings] = useState<NoticeSettings>(DEFAULTS);
  const [chips, setChips] = useState<DetectedEntity[]>([]);
  const [held, setHeld] = useState<DetectedEntity[] | null>(null);
  const [selected, setSelected] = useState<string | null>(null);
  const [prompt, setPrompt] = useState('');
  const [ocrText, setOcrText] = useState('');
  const [looking, setLooking] = useState(false);
  const [lookNote, setLookNote] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [activated, setActivated] = useState<boolean | null>(null);
  const [activating, setActivating] = useState(false);
  const [listening, setListening] = useState(false);
  const [heard, setHeard] = useState<HeardEntity[]>([]);
  const [showSettings, setShowSettings] = useState(false);
  // Auto-refresh rests while the window is hidden, until the core asks for a new look.
  const [autoOn, setAutoOn] = useState(true);

  const pass = useRef(0);
  const running = useRef(false);
  const lastText = useRef<string | null>(null);
  const settingsRef = useRef(settings);
  settingsRef.current = settings;
  const lensRef = useRef(lens);
  lensRef.current = lens;
  const selectedRef = useRef(selected);
  selectedRef.current = selected;
  const listenWasOn = useRef(false);
  const root = useRef<HTMLDivElement>(null);

  const loadSettings = async () => {
    try {
      const s = mergeSettings(await call('get_notice_settings'));
      settingsRef.current = s;
      setSettings(s);
    } catch (e) {
      setError(errorText(e));
    }
  };

  const clear = () => {
    pass.current++;
    running.current = false;
    lastText.current = null;
    setChips([]);
    setHeld(null);
    setSelected(null);
    setPrompt('');
    setOcrText('');
    setLooking(false);
    setLookNote(null);
    setError(null);
  };

  // One Look pass; `force` for a pass the user asked for.
  const look = async (force: boolean) => {
    if (!inShell() || (running.current && !force)) return;
    const id = ++pass.current;
    running.current = true;
    setLooking(true);
    setError(null);
    const s = settingsRef.current;
    try {
      const r = await call('capture_look_frame', { force });
      if (id !== pass.current) return;
      if (!r || r.no_target) {
        setLookNote('No window to look at. Switch to the window you want noticed.');
        return;
      }
      if (r.unchanged || typeof r.ocr_text !== 'string') return;
      if (!force && r.ocr_text === lastText.current) return;
      lastText.current = r.ocr_text;
      setLookNote(null);
      setOcrText(r.ocr_text);
      if (s.look_auto_refresh) {
        const list = await call('extract_entities_local', { ocrText: r.ocr_text, knownOnly: s.known_only, typesFilter: s.types_filter });
        if (id !== pass.current) return;
        let next: DetectedEntity[] = [];
        for (const e of Array.isArray(list) ? list : []) next = addUnique(next, e);
        if (!force && selectedRef.current) setHeld(next);
        else {
          setChips(next);
          setHeld(null);
          if (force) setSelected(null);
        }
      } else {
        setChips([]);
        setSelected(null);
        const ch = channel((m) => {
          if (id === pass.current && m?.type === 'entity' && m.entity) setChips((l) => addUnique(l, m.entity));
        });
        await call('extract_entities', { channel: ch!, ocrText: r.ocr_text });
      }
    } catch (e) {
      if (id === pass.current) setError(errorText(e));
    } finally {
      if (id === pass.current) {
        running.current = false;
        setLooking(false);
      }
    }
  };

  // Auto-refresh: a pass every look_refresh_secs while Look is the lens.
  useEffect(() => {
    if (lens !== 'look' || !settings.look_auto_refresh || !autoOn || !inShell()) return;
    const t = setInterval(() => {
      if (!selectedRef.current && !running.current) void look(false);
    }, Math.max(1, settings.look_refresh_secs) * 1000);
    return () => clearInterval(t);
  }, [lens, settings.look_auto_refresh, settings.look_refresh_secs, autoOn]);

  const startListen = async () => {
    setError(null);
    try {
      await startTranscriber(OWNER, 'both');
      setListening(true);
    } catch (e) {
      setError(errorText(e));
    }
  };
  const stopListen = async () => {
    if (!listening) return;
    setListening(false);
    await stopTranscriber(OWNER).catch(() => {});
  };

  const chooseLens = (l: Lens) => {
    if (l === lens) return;
    setItem(KEYS.noticeMode, l);
    if (lens === 'listen' && listening) {
      listenWasOn.current = true;
      void stopListen();
    }
    if (l === 'listen' && listenWasOn.current) {
      listenWasOn.current = false;
      void startListen();
    }
    setLens(l);
    if (l === 'look' && chips.length === 0) void look(true);
  };

  useEffect(() => {
    if (!inShell()) return;
    // Look's first pass needs the settings (local or model recogniser).
    void loadSettings().then(() => {
      if (lensRef.current === 'look') void look(true);
    });
    call('transcriber_is_activated').then((v) => setActivated(v === true), () => setActivated(false));
    void restorePosition(KEYS.noticePosition, noticeFits, true);
    const w = Number(getItem(KEYS.noticeWidth));
    if (Number.isFinite(w) && w >= 200) void outerSize().then((s) => s && setSize({ width: w, height: s.height }));
    return persistPosition(KEYS.noticePosition);
  }, []);

  // The window follows its content; it never reaches below the monitor's bottom edge.
  useEffect(() => {
    const el = root.current;
    if (!el || !inShell()) return;
    let last = 0;
    const ro = new ResizeObserver(async () => {
      const h = Math.ceil(el.scrollHeight);
      if (Math.abs(h - last) < 2) return;
      last = h;
      const [size, pos, mon] = await Promise.all([outerSize(), outerPosition(), currentMonitor()]);
      await setSize({ width: size?.width ?? window.innerWidth, height: h });
      if (pos && mon) {
        const bottom = mon.position.y + mon.size.height - BOTTOM_GAP;
        if (pos.y + h > bottom) await setPosition({ x: pos.x, y: Math.max(mon.position.y, bottom - h) });
      }
    });
    ro.observe(el);
    return () => ro.disconnect();
  }, []);

  useEvent('notice-recapture', () => {
    setAutoOn(true);
    if (lens === 'look' || lens === null) void look(true);
  });
  useEvent('notice-reset', () => {
    clear();
    void loadSettings();
  });
  useEvent('notice-settings-updated', (s) => s && setSettings(mergeSettings({ ...settingsRef.current, ...s })));
  useEvent('notice-window-hiding', () => {
    setAutoOn(false);
    pass.current++;
    running.current = false;
    if (listening) {
      void stopListen();
      setHeard([]);
    }
  });
  useEvent('ner-entities', (p) => {
    if (listening && p) setHeard((l) => mergeEntities(l, p.entities, p.speaker === 'remote' ? 'remote' : 'you'));
  });

  useKey((e) => {
    if (e.key === 'Escape') void call('close_notice_overlay').catch(() => {});
  });

  const saveSettings = async (s: NoticeSettings) => {
    setSettings(s);
    try {
      await call('set_notice_settings', { settings: s });
    } catch (e) {
      setError(errorText(e));
    }
  };

  const activate = async () => {
    setActivating(true);
    setError(null);
    try {
      await call('transcriber_activate');
      await call('transcriber_ensure_spawned');
      setActivated(true);
    } catch (e) {
      setError(errorText(e));
    } finally {
      setActivating(false);
    }
  };

  const deselect = () => {
    setSelected(null);
    if (held) {
      setChips(held);
      setHeld(null);
    }
  };

  const sel = chips.find((c) => c.name === selected) ?? null;
  const heardChips: DetectedEntity[] = heard.map((h) => ({ name: h.text, type: h.class, match: h.match }));
  const shownChips = lens === 'listen' ? heardChips : chips;

  return (
    <div class="notice" ref={root}>
      <DragBar>
        <span class="title">What should I notice?</span>
        <div class="seg" role="group" aria-label="Lens">
          <button aria-pressed={lens === 'look'} onClick={() => chooseLens('look')}>Look</button>
          <button aria-pressed={lens === 'listen'} onClick={() => chooseLens('listen')}>Listen</button>
        </div>
        <button aria-label="Settings" aria-expanded={showSettings} onClick={() => setShowSettings(!showSettings)}>
          <svg width="14" height="14" viewBox="0 0 16 16" aria-hidden="true"><path fill="currentColor" d="M2 4h12v1.5H2zm0 3.25h12v1.5H2zm0 3.25h12V12H2z" /></svg>
        </button>
      </DragBar>
      <div class="body">
        {!inShell() && <div class="empty">The application runtime is unavailable.</div>}
        {showSettings && (
          <div class="settings">
            <label><input type="checkbox" checked={settings.known_only} onChange={(e) => void saveSettings({ ...settings, known_only: (e.target as HTMLInputElement).checked })} /> Known entities only</label>
            <label><input type="checkbox" checked={settings.look_auto_refresh} onChange={(e) => void saveSettings({ ...settings, look_auto_refresh: (e.target as HTMLInputElement).checked })} /> Refresh Look every</label>
            <input type="number" min={1} value={settings.look_refresh_secs} aria-label="Refresh seconds"
              onChange={(e) => void saveSettings({ ...settings, look_refresh_secs: Math.max(1, Math.floor(Number((e.target as HTMLInputElement).value) || 5)) })} /> s
            <div class="types">
              {ENTITY_TYPE_IDS.map((t) => (
                <label key={t}>
                  <input type="checkbox" checked={settings.types_filter.includes(t)}
                    onChange={(e) => {
                      const on = (e.target as HTMLInputElement).checked;
                      void saveSettings({ ...settings, types_filter: on ? [...settings.types_filter, t] : settings.types_filter.filter((x) => x !== t) });
                    }} /> {entityType(t).label}
                </label>
              ))}
            </div>
          </div>
        )}
        {lens === null && inShell() && (
          <div class="chooser">
            <button onClick={() => chooseLens('look')}><strong>Look</strong><span class="muted">Entities in the window you are looking at</span></button>
            <button onClick={() => chooseLens('listen')}><strong>Listen</strong><span class="muted">Entities in what is being said</span></button>
          </div>
        )}
        {lens === 'look' && (
          <div class="look-bar">
            <button onClick={() => void look(true)} disabled={looking}>{looking ? 'Looking…' : 'Look again'}</button>
            {lookNote && <span class="muted">{lookNote}</span>}
          </div>
        )}
        {lens === 'listen' && activated === false && (
          <div class="activate">
            <p>Listen needs the Tovra engine</p>
            <p class="muted">The speech model downloads once; after that Listen works offline.</p>
            <button class="primary" disabled={activating} onClick={() => void activate()}>{activating ? 'Preparing…' : 'Prepare Tovra'}</button>
          </div>
        )}
        {lens === 'listen' && activated && (
          <div class="look-bar">
            <button class="primary" onClick={() => void (listening ? stopListen() : startListen())}>{listening ? 'Pause' : 'Listen'}</button>
          </div>
        )}
        <ErrorLine text={error} />
        {lens && (
          <div class="chips">
            {shownChips.map((c) => (
              <EntityChip key={c.name} entity={c} selected={c.name === selected}
                onSelect={() => {
                  if (c.name === selected) return deselect();
                  setSelected(c.name);
                  setPrompt(`Tell me about ${displayName(c)}`);
                }} />
            ))}
          </div>
        )}
        {held && <div class="muted status">New entities are waiting; deselect to see them.</div>}
        {sel && <EntityStatus entity={sel} />}
        {lens && <AgentPane prompt={prompt} setPrompt={setPrompt} selected={sel} detected={shownChips} ocrText={ocrText} />}
      </div>
      <div
        class="grip"
        aria-hidden="true"
        onMouseDown={(e) => {
          e.preventDefault();
          void startResizeDragging('East');
          const save = async () => {
            window.removeEventListener('mouseup', save);
            const s = await outerSize();
            if (s) setItem(KEYS.noticeWidth, String(Math.round(s.width)));
          };
          window.addEventListener('mouseup', save);
        }}
      />
    </div>
  );
}

render(<Notice />, document.getElementById('notice-app')!);
