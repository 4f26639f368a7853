// The companion windows and how they are reached: global shortcuts, the notice and surface
// settings, and the live-listening engine they share.
import { useEffect, useState } from 'preact/hooks';
import { call } from '../../../shared/bridge';
import { finiteOrNull, isObject } from '../../../shared/checks';
import { useEvent } from '../../../shared/hooks';
import { ENTITY_TYPE_IDS, entityType } from '../../../shared/palette';
import type { NoticeSettings, SurfaceSettings } from '../../../shared/records';
import { ErrorLine } from '../../../shared/ui';
import { Card } from '../kit/card';
import { LanguageSelect } from '../kit/language-select';
import { Section } from '../kit/section';
import { Switch } from '../kit/switch';
import { useAction, useCommand } from '../use-command';
import { acceleratorFrom, displayAccelerator, isMac } from './hotkey';
import { MissingModelLine } from '../parts/local-models';
import type { ViewProps } from './types';
import './settings.css';

// Every companion window has a shortcut; the defaults are the core's (src/app/app_state.h).
const SHORTCUTS = [
  {
    kind: 'notice',
    label: 'Notice',
    hint: (m: boolean) => `Default: ${displayAccelerator('CmdOrCtrl+Shift+N', m)} · catch what's on screen or in the room`,
  },
  {
    kind: 'surface',
    label: 'Surface',
    hint: (m: boolean) => `Default: ${displayAccelerator('CmdOrCtrl+Shift+S', m)} · toggle ambient chips`,
  },
  {
    kind: 'text',
    label: 'Quick Ask',
    hint: (m: boolean) => `Default: ${displayAccelerator('Ctrl+Alt+Space', m)} · ask about what's on screen`,
  },
  {
    kind: 'voice',
    label: 'Quick Ask by voice',
    hint: (m: boolean) => `Default: ${displayAccelerator('Ctrl+Alt+Shift+Space', m)} · ask out loud`,
  },
  {
    kind: 'pomodoro',
    label: 'Pomodoro',
    hint: (m: boolean) => `Default: ${displayAccelerator('CmdOrCtrl+Alt+P', m)} · show or hide the timer`,
  },
  {
    kind: 'entities',
    label: 'Entities',
    hint: (m: boolean) => `Default: ${displayAccelerator('Ctrl+Alt+E', m)} · who and what is on screen`,
  },
  {
    kind: 'transcriber',
    label: 'Transcriber',
    hint: (m: boolean) => `Default: ${displayAccelerator('Ctrl+Alt+R', m)} · show or hide live transcription`,
  },
] as const;

function ShortcutField(props: {
  kind: string;
  label: string;
  hint: string;
  value: string;
  unbound?: string;
  onSaved: (v: string) => void;
}) {
  const [recording, setRecording] = useState(false);
  const [note, setNote] = useState<string | null>(null);
  const act = useAction();
  const mac = isMac();
  const onKey = async (e: KeyboardEvent) => {
    if (!recording) return;
    e.preventDefault();
    e.stopPropagation();
    const noMods = !e.metaKey && !e.ctrlKey && !e.altKey && !e.shiftKey;
    if (noMods && e.key === 'Escape') return setRecording(false);
    const acc = acceleratorFrom(e);
    if (!acc) {
      if (noMods && !['Shift', 'Control', 'Alt', 'Meta', 'OS'].includes(e.key))
        setNote('Use at least one modifier: Ctrl, Alt, Shift or Super.');
      return;
    }
    setRecording(false);
    setNote(null);
    if (await act.run(() => call('set_hotkey', { kind: props.kind, shortcut: acc }))) props.onSaved(acc);
  };
  return (
    <div class="row shortcut" data-kind={props.kind}>
      <div class="row-label">
        <div>{props.label}</div>
        <div class="muted hint">{props.hint}</div>
      </div>
      <button
        class={`keycap${recording ? ' recording' : ''}`}
        data-testid={`hotkey-${props.kind}`}
        disabled={act.busy}
        onClick={() => {
          setNote(null);
          act.clear();
          setRecording(true);
        }}
        onKeyDown={(e) => void onKey(e as unknown as KeyboardEvent)}
        onBlur={() => setRecording(false)}
      >
        {recording ? 'Press a shortcut…' : displayAccelerator(props.value, mac) || 'Not set'}
      </button>
      {note && <div class="muted hint">{note}</div>}
      <ErrorLine text={act.error ?? (props.unbound ? `Not working: ${props.unbound}. Choose another shortcut.` : null)} />
    </div>
  );
}

function Shortcuts() {
  const hk = useCommand('get_hotkeys', {}, []);
  const [local, setLocal] = useState<Record<string, string>>({});
  // Shortcuts the desktop refused, at start-up (kept by the core) or since.
  const [unbound, setUnbound] = useState<Record<string, string>>({});
  useEffect(() => {
    call('get_unbound_hotkeys').then(
      (u) => isObject(u) && setUnbound((now) => ({ ...u, ...now })),
      () => {},
    );
  }, []);
  useEvent('hotkey-registration-failed', (p) => {
    if (isObject(p) && typeof p.kind === 'string') {
      const kind = p.kind;
      setUnbound((now) => ({ ...now, [kind]: String(p.message ?? '') }));
    }
  });
  const mac = isMac();
  return (
    <Card title="Global shortcuts" hint="Click a shortcut, then press the new keys." testid="shortcuts">
      <Section state={hk} empty="No shortcuts">
        {(d) =>
          SHORTCUTS.map((s) => (
            <ShortcutField
              key={s.kind}
              kind={s.kind}
              label={s.label}
              hint={s.hint(mac)}
              value={local[s.kind] ?? d[s.kind] ?? ''}
              unbound={unbound[s.kind]}
              onSaved={(v) => {
                setLocal((l) => ({ ...l, [s.kind]: v }));
                setUnbound(({ [s.kind]: _gone, ...rest }) => rest);
              }}
            />
          ))
        }
      </Section>
    </Card>
  );
}

function TypeFilter(props: { value: string[]; onChange: (v: string[]) => void; disabled?: boolean }) {
  return (
    <div class="chips type-filter" role="group" aria-label="Entity types">
      {ENTITY_TYPE_IDS.map((id) => {
        const on = props.value.includes(id);
        const t = entityType(id);
        return (
          <button
            key={id}
            class="chip"
            aria-pressed={on}
            disabled={props.disabled}
            style={{ borderColor: t.color, background: on ? t.color : t.soft, color: on ? '#fff' : undefined }}
            onClick={() => props.onChange(on ? props.value.filter((x) => x !== id) : [...props.value, id])}
          >
            {t.label}
          </button>
        );
      })}
    </div>
  );
}

function NoticeSettingsCard() {
  const st = useCommand('get_notice_settings', {}, []);
  const [s, setS] = useState<NoticeSettings | null>(null);
  const act = useAction();
  useEffect(() => {
    if (st.data) setS(st.data);
  }, [st.data]);
  const save = (next: NoticeSettings) => {
    const before = s;
    setS(next);
    void act.run(() => call('set_notice_settings', { settings: next })).then((ok) => !ok && setS(before));
  };
  return (
    <Card
      title="Notice"
      hint="What should I notice? The notice window reads the screen (Look) or listens (Listen) and shows the entities it finds."
      testid="notice-settings"
    >
      <Section state={st} empty="No notice settings" isEmpty={() => !s}>
        {() =>
          s && (
            <>
              <Switch label="Only entities already in memory" checked={s.known_only} onChange={(v) => save({ ...s, known_only: v })} />
              <Switch
                label="Refresh Look automatically"
                checked={s.look_auto_refresh}
                onChange={(v) => save({ ...s, look_auto_refresh: v })}
              />
              <label class="row">
                <span class="row-label">Refresh every (seconds)</span>
                <input
                  type="number"
                  min={1}
                  max={3600}
                  value={s.look_refresh_secs}
                  aria-label="Refresh every (seconds)"
                  onChange={(e) => {
                    const n = Math.round(Number((e.target as HTMLInputElement).value));
                    if (Number.isFinite(n) && n >= 1 && n <= 3600) save({ ...s, look_refresh_secs: n });
                    else (e.target as HTMLInputElement).value = String(s.look_refresh_secs);
                  }}
                />
              </label>
              <div class="muted hint">Entity types to show (none selected: all)</div>
              <TypeFilter value={s.types_filter} onChange={(v) => save({ ...s, types_filter: v })} />
              <ErrorLine text={act.error} />
            </>
          )
        }
      </Section>
    </Card>
  );
}

const SOURCES: [string, string][] = [
  ['remote', 'System audio only'],
  ['you', 'Mic only'],
  ['both', 'Mic + system'],
];

function SurfaceSettingsCard() {
  const st = useCommand('get_surface_settings', {}, []);
  const [s, setS] = useState<SurfaceSettings | null>(null);
  const act = useAction();
  useEffect(() => {
    if (st.data) setS(st.data);
  }, [st.data]);
  // Changes from the tray, the shortcut or another window.
  useEvent('surface-state-changed', (p) => isObject(p) && setS(p as unknown as SurfaceSettings));
  const apply = (r: SurfaceSettings | undefined) => r && setS(r);
  const saveSettings = (patch: Partial<SurfaceSettings>) => {
    if (!s) return;
    const next = { ...s, ...patch };
    setS(next);
    void act.run(async () => apply(await call('set_surface_settings', { settings: next }))).then((ok) => !ok && setS(s));
  };
  const types = s?.types_filter ?? [];
  return (
    <Card
      title="Surface"
      hint="Entity pins along the screen edge, from what is on screen and, if you like, what is said."
      testid="surface-settings"
    >
      <MissingModelLine id="entity" />
      <Section state={st} empty="No surface settings" isEmpty={() => !s}>
        {() =>
          s && (
            <>
              <Switch
                label="Show the surface"
                testid="surface-enabled"
                checked={!!s.enabled}
                disabled={act.busy}
                onChange={(v) => void act.run(async () => apply(await call('set_surface_enabled', { enabled: v })))}
              />
              <Switch
                label="Only entities already in memory"
                checked={s.known_only !== false}
                onChange={(v) => saveSettings({ known_only: v })}
              />
              <Switch
                label="Also pin entities from live audio"
                checked={!!s.audio_enabled}
                onChange={(v) => saveSettings({ audio_enabled: v })}
              />
              <label class="row">
                <span class="row-label">Audio source</span>
                <select
                  aria-label="Audio source"
                  value={s.audio_source}
                  disabled={!s.audio_enabled}
                  onChange={(e) => saveSettings({ audio_source: (e.target as HTMLSelectElement).value })}
                >
                  {SOURCES.map(([v, l]) => (
                    <option key={v} value={v}>
                      {l}
                    </option>
                  ))}
                </select>
              </label>
              <div class="muted hint">Entity types to pin (none selected: all)</div>
              <TypeFilter value={types} onChange={(v) => saveSettings({ types_filter: v })} />
              <ErrorLine text={act.error} />
            </>
          )
        }
      </Section>
    </Card>
  );
}

function progressText(p: Record<string, unknown> | null): string | null {
  if (!p) return null;
  const percent = finiteOrNull(p.percent);
  switch (p.phase) {
    case 'downloading':
      return percent !== null
        ? `Downloading the speech model… ${Math.min(100, Math.max(0, Math.round(percent)))}%`
        : 'Downloading the speech model…';
    case 'extracting':
      return 'Unpacking the speech model…';
    case 'ready':
      return 'Speech model ready';
    case 'error':
      return `Download failed: ${typeof p.message === 'string' ? p.message : 'unknown error'}`;
    default:
      return null;
  }
}

function ListeningEngine() {
  const activated = useCommand('transcriber_is_activated', {}, []);
  const devices = useCommand('transcriber_list_input_devices', {}, []);
  const device = useCommand('transcriber_get_input_device', {}, []);
  const language = useCommand('transcriber_get_language', {}, []);
  const [ready, setReady] = useState<boolean | null>(null);
  const [progress, setProgress] = useState<Record<string, unknown> | null>(null);
  const [dev, setDev] = useState<string | null | undefined>(undefined);
  const prep = useAction();
  const change = useAction();
  useEvent('whisper-model-progress', (p) => isObject(p) && setProgress(p));
  const isReady = ready ?? activated.data === true;
  const activate = () =>
    void prep.run(async () => {
      setProgress(null);
      await call('transcriber_activate');
      setReady(true);
    });
  const currentDev = dev !== undefined ? dev : device.data || null;
  const names = devices.data ?? [];
  const percent = finiteOrNull(progress?.percent);
  return (
    <Card
      title="Live listening engine"
      hint="Listen, the transcriber and the surface's audio pins use one local speech engine. Its model downloads once; after that it works offline."
      testid="engine"
    >
      <MissingModelLine id="speech" />
      <Section state={activated} empty="" isEmpty={() => false}>
        {() => (
          <div class="row">
            <span class="row-label">{isReady ? 'Engine ready' : 'The engine is not prepared yet'}</span>
            {!isReady && (
              <button class="primary" data-testid="engine-activate" disabled={prep.busy} onClick={activate}>
                {prep.busy ? 'Preparing…' : 'Prepare engine'}
              </button>
            )}
          </div>
        )}
      </Section>
      {prep.busy && progressText(progress) && (
        <div class="muted status" data-testid="engine-progress">
          {progressText(progress)}
        </div>
      )}
      {prep.busy && percent !== null && <progress max={100} value={Math.min(100, Math.max(0, percent))} />}
      <ErrorLine text={prep.error} />
      <label class="row">
        <span class="row-label">Microphone</span>
        <select
          aria-label="Microphone"
          data-testid="mic-select"
          value={currentDev ?? ''}
          onChange={(e) => {
            const v = (e.target as HTMLSelectElement).value || null;
            const before = currentDev;
            setDev(v);
            void change.run(() => call('transcriber_set_input_device', { name: v })).then((ok) => !ok && setDev(before));
          }}
        >
          <option value="">System default</option>
          {currentDev && !names.includes(currentDev) && <option value={currentDev}>{currentDev} (not connected)</option>}
          {names.map((n) => (
            <option key={n} value={n}>
              {n}
            </option>
          ))}
        </select>
      </label>
      {devices.error && <ErrorLine text={devices.error} />}
      <label class="row">
        <span class="row-label">Language</span>
        <LanguageSelect
          label="Listening language"
          stored={language.data ?? 'en'}
          first={[['auto', 'Detect automatically']]}
          run={change.run}
          save={(v) => call('transcriber_set_language', { language: v })}
        />
      </label>
      <ErrorLine text={change.error} />
    </Card>
  );
}

export default function AssistantView(_props: ViewProps) {
  return (
    <section class="view settings-like" data-testid="view-assistant">
      <h2>Assistant</h2>
      <p class="muted subtitle">Companion windows that notice what is on screen and in the room.</p>
      <div class="card-columns">
        <Shortcuts />
        <NoticeSettingsCard />
        <SurfaceSettingsCard />
        <ListeningEngine />
      </div>
    </section>
  );
}
