// Settings: capture resolution and storage, data folder, memory start, privacy filter, language
// model, distraction alerts, application categories, profile, goal checks, colour scheme.
import type { ComponentChildren } from 'preact';
import { useEffect, useRef, useState } from 'preact/hooks';
import { api, call } from '../../../shared/bridge';
import type { CaptureStatus as Status, NudgeSettings, UserProfile } from '../../../shared/records';
import { useEvent } from '../../../shared/hooks';
import { setThemePref, useThemePref, type ThemePref } from '../../../shared/theme';
import { ErrorLine } from '../../../shared/ui';
import { Card } from '../kit/card';
import { LocalModelsCard } from '../parts/local-models';
import { Section } from '../kit/section';
import { Switch } from '../kit/switch';
import { LlmEndpoint } from '../parts/llm-endpoint';
import { MemoryStart } from '../parts/memory-start';
import { PrivacyFilter } from '../parts/privacy-filter';
import { toast } from '../toast';
import { useAction, useCommand, type Loaded } from '../use-command';
import { usePageWheel } from '../use-page-wheel';
import { categoriesFromForm, categoriesToForm, type CategoryRow } from './settings-model';
import type { ViewProps } from './types';
import './settings.css';

export const PRESETS = [
  { label: 'Light', seconds: 30, caption: 'Saves battery and disk, captures the essentials' },
  { label: 'Balanced', seconds: 10, caption: 'Best mix of accuracy and system load' },
  { label: 'Detailed', seconds: 5, caption: 'The most thorough picture of your day' },
] as const;

// The data folder this build uses when none is chosen (shown in the empty field).
const DEFAULT_DATA_DIR = '/home/you/.tallowen';

/// Whether the system lets the app show notifications: null when the shell cannot say.
async function notificationsGranted(): Promise<boolean | null> {
  const invoke = api()?.shell?.invoke;
  if (typeof invoke !== 'function') return null;
  try {
    const r = await invoke('notification|is_permission_granted');
    return typeof r === 'boolean' ? r : null;
  } catch {
    return null;
  }
}

function NotificationsOff({ granted }: { granted: boolean | null }) {
  const act = useAction();
  if (granted !== false) return null;
  return (
    <div class="notice-off" data-testid="notifications-off">
      <span style={{ flex: 1 }}>Notifications are off</span>
      <button disabled={act.busy} onClick={() => void act.run(() => call('open_notification_settings'))}>
        Open System Settings
      </button>
      <ErrorLine text={act.error} />
    </div>
  );
}

function Memory(props: { status: Loaded<Status> }) {
  const st = props.status;
  const [interval, setInterval_] = useState<number | null>(null);
  const [gb, setGb] = useState<string | null>(null);
  const [dir, setDir] = useState('');
  const act = useAction();
  const dirAct = useAction();
  const d = st.data;
  const current = interval ?? d?.interval_secs ?? null;
  const storedGb = d ? String(d.max_storage_gb) : '';
  const saveGb = () => {
    const text = (gb ?? storedGb).trim();
    const n = Number(text);
    if (!/^\d+$/.test(text) || n < 1 || n > 100000) {
      void act.run(() => Promise.reject(new Error('Storage limit must be a whole number of GB, at least 1.')));
      return;
    }
    if (text === storedGb) return;
    void act.run(() => call('set_storage_limit', { gb: n })).then((ok) => ok && st.reload());
  };
  const changeDir = () => {
    const p = dir.trim();
    if (!p) return;
    void dirAct
      .run(() => call('set_data_dir', { path: p }))
      .then((ok) => {
        if (!ok) return;
        setDir('');
        toast('Data folder changed', p);
        st.reload();
      });
  };
  return (
    <Card title="Memory" testid="memory">
      <div class="muted hint">Memory resolution: how often the active window is captured.</div>
      <div class="presets" role="group" aria-label="Memory resolution">
        {PRESETS.map((p) => (
          <button
            key={p.seconds}
            class="preset"
            data-testid={`preset-${p.seconds}`}
            aria-pressed={current === p.seconds}
            disabled={act.busy}
            onClick={() => {
              const before = current;
              setInterval_(p.seconds);
              void act.run(() => call('set_interval', { seconds: p.seconds })).then((ok) => !ok && setInterval_(before));
            }}
          >
            <strong>
              {p.label} · {p.seconds} s
            </strong>
            <span>{p.caption}</span>
          </button>
        ))}
      </div>
      {current !== null && !PRESETS.some((p) => p.seconds === current) && <div class="muted hint">Current interval: {current} s</div>}
      <label class="row">
        <span class="row-label">
          Storage limit (GB)
          <div class="muted hint">Old days deleted when exceeded.</div>
        </span>
        <input
          type="number"
          min={1}
          step={1}
          aria-label="Storage limit in GB"
          value={gb ?? storedGb}
          onInput={(e) => setGb((e.target as HTMLInputElement).value)}
          onChange={saveGb}
        />
      </label>
      <ErrorLine text={act.error} />
      <div class="row">
        <span class="row-label">
          Data folder
          {d?.data_dir && <div class="muted hint">Now: {d.data_dir}</div>}
        </span>
        <input
          type="text"
          aria-label="Data folder"
          placeholder={DEFAULT_DATA_DIR}
          value={dir}
          onInput={(e) => setDir((e.target as HTMLInputElement).value)}
          style={{ flex: 2 }}
        />
        <button disabled={dirAct.busy || !dir.trim()} onClick={changeDir}>
          Use this folder
        </button>
      </div>
      <div class="muted hint">
        Nothing is moved: the old folder keeps its files. Choose an empty folder, or one that already holds ORVO.AI data.
      </div>
      <ErrorLine text={dirAct.error} />
    </Card>
  );
}

function CaptureStatus(props: { status: Loaded<Status> }) {
  return (
    <Card title="Capture status" testid="capture-status">
      <Section state={props.status} empty="Status unavailable">
        {(d) => (
          <div class="row">
            <span class="row-label" data-testid="capture-line">
              {d.running ? 'Memory is on' : 'Memory is off'}
              {` · every ${d.interval_secs} s`}
              {d.capture_mode === 'full_screen' ? ' · full screen' : d.capture_mode === 'active_window' ? ' · active window' : ''}
              {d.running && (d.failing ?? d.paused) ? ` · ${d.failing ?? d.paused}` : ''}
            </span>
          </div>
        )}
      </Section>
    </Card>
  );
}

function Nudges(props: { granted: boolean | null }) {
  const st = useCommand('get_nudge_settings', {}, []);
  const [s, setS] = useState<NudgeSettings | null>(null);
  const [app, setApp] = useState('');
  const act = useAction();
  useEffect(() => {
    if (st.data) setS(st.data);
  }, [st.data]);
  const save = (next: NudgeSettings) => {
    const before = s;
    setS(next);
    void act.run(() => call('set_nudge_settings', { settings: next })).then((ok) => !ok && setS(before));
  };
  const addApp = () => {
    const name = app.trim();
    if (!s || !name) return;
    setApp('');
    if (!s.ignore_apps.some((a) => a.toLowerCase() === name.toLowerCase())) save({ ...s, ignore_apps: [...s.ignore_apps, name] });
  };
  return (
    <Card title="Distraction alerts" hint="A gentle nudge when you drift into distracting apps." testid="nudges">
      <NotificationsOff granted={props.granted} />
      <Section state={st} empty="No alert settings" isEmpty={() => !s}>
        {() =>
          s && (
            <>
              <Switch label="Distraction alerts" testid="nudge-enabled" checked={s.enabled} onChange={(v) => save({ ...s, enabled: v })} />
              <label class="row">
                <span class="row-label">Sensitivity</span>
                <select
                  aria-label="Sensitivity"
                  value={s.sensitivity}
                  onChange={(e) => save({ ...s, sensitivity: (e.target as HTMLSelectElement).value as NudgeSettings['sensitivity'] })}
                >
                  <option value="relaxed">Relaxed</option>
                  <option value="normal">Normal</option>
                  <option value="strict">Strict</option>
                </select>
              </label>
              <label class="row">
                <span class="row-label">Tone</span>
                <select
                  aria-label="Tone"
                  value={s.tone}
                  onChange={(e) => save({ ...s, tone: (e.target as HTMLSelectElement).value as NudgeSettings['tone'] })}
                >
                  <option value="supportive">Supportive</option>
                  <option value="neutral">Neutral</option>
                  <option value="direct">Direct</option>
                </select>
              </label>
              <Switch label="Sync with Pomodoro" checked={s.sync_with_pomodoro} onChange={(v) => save({ ...s, sync_with_pomodoro: v })} />
              <div class="muted hint">Ignored apps never count as distractions.</div>
              <div class="chips">
                {s.ignore_apps.map((a) => (
                  <span class="chip" key={a}>
                    {a}
                    <button
                      class="link"
                      aria-label={`Remove ${a}`}
                      onClick={() => save({ ...s, ignore_apps: s.ignore_apps.filter((x) => x !== a) })}
                    >
                      ×
                    </button>
                  </span>
                ))}
              </div>
              <form class="row" onSubmit={(e) => (e.preventDefault(), addApp())}>
                <input
                  type="text"
                  aria-label="App to ignore"
                  placeholder="Add an app…"
                  value={app}
                  onInput={(e) => setApp((e.target as HTMLInputElement).value)}
                />
                <button type="submit" disabled={!app.trim()}>
                  Add
                </button>
              </form>
              <ErrorLine text={act.error} />
            </>
          )
        }
      </Section>
    </Card>
  );
}

function Categories() {
  const st = useCommand('get_app_categories', {}, []);
  const [rows, setRows] = useState<CategoryRow[] | null>(null);
  const act = useAction();
  useEffect(() => {
    if (st.data !== undefined) setRows(categoriesToForm(st.data));
  }, [st.data]);
  const edit = (i: number, patch: Partial<CategoryRow>) => setRows((r) => r && r.map((x, j) => (j === i ? { ...x, ...patch } : x)));
  const save = () =>
    void act.run(async () => {
      const config = categoriesFromForm(rows ?? []);
      if (typeof config === 'string') throw config;
      await call('save_app_categories', { config });
      toast('Categories saved', 'Changes apply on next day analysis.');
    });
  return (
    <Card title="Application categories" hint="Changes apply on next day analysis." testid="categories">
      <Section state={st} empty="No categories" isEmpty={() => !rows}>
        {() =>
          rows && (
            <>
              <div class="muted hint">One app per line; write alternative names of one app on the same line, separated by "|".</div>
              {rows.map((r, i) => (
                <div class="cat" key={i} data-testid="category">
                  <div class="cat-head">
                    <input
                      type="text"
                      aria-label="Category name"
                      value={r.name}
                      onInput={(e) => edit(i, { name: (e.target as HTMLInputElement).value })}
                    />
                    <Switch label="Not work" checked={r.nonWork} onChange={(v) => edit(i, { nonWork: v })} />
                    <button onClick={() => setRows((x) => x && x.filter((_, j) => j !== i))}>Remove</button>
                  </div>
                  <textarea
                    rows={Math.min(8, Math.max(2, r.apps.split('\n').length))}
                    aria-label={`Apps in ${r.name}`}
                    value={r.apps}
                    onInput={(e) => edit(i, { apps: (e.target as HTMLTextAreaElement).value })}
                  />
                </div>
              ))}
              <div class="row">
                <button onClick={() => setRows((x) => [...(x ?? []), { name: '', apps: '', nonWork: false }])}>Add category</button>
                <span style={{ flex: 1 }} />
                <button class="primary" data-testid="categories-save" disabled={act.busy} onClick={save}>
                  Save categories
                </button>
              </div>
              <ErrorLine text={act.error} />
            </>
          )
        }
      </Section>
    </Card>
  );
}

const COMPANY_TYPES = ['Employee', 'Freelancer', 'Founder', 'Agency', 'Student', 'Other'];
const WORK_CONTEXTS = ['Office', 'Remote', 'Hybrid'];

function Choice(props: { label: string; value: string; options: string[]; onChange: (v: string) => void }) {
  const opts = props.value && !props.options.includes(props.value) ? [...props.options, props.value] : props.options;
  return (
    <select aria-label={props.label} value={props.value} onChange={(e) => props.onChange((e.target as HTMLSelectElement).value)}>
      <option value="">—</option>
      {opts.map((o) => (
        <option key={o} value={o}>
          {o}
        </option>
      ))}
    </select>
  );
}

function Field(props: { label: string; children: ComponentChildren }) {
  return (
    <>
      <span>{props.label}</span>
      <div>{props.children}</div>
    </>
  );
}

function hourOrNull(text: string): number | null | 'bad' {
  if (text.trim() === '') return null;
  const n = Number(text);
  return Number.isInteger(n) && n >= 0 && n <= 23 ? n : 'bad';
}

/// The profile as the form holds it: the stored record, with what the user typed in place of its
/// members until it is saved (hours and tasks stay text until then).
type ProfileForm = Partial<Omit<UserProfile, 'main_tasks' | 'work_hours_start' | 'work_hours_end'>> & {
  main_tasks?: string[] | string | null;
  work_hours_start?: number | string | null;
  work_hours_end?: number | string | null;
};
type TextKey =
  'name' | 'role' | 'company_type' | 'main_tasks' | 'work_context' | 'work_hours_start' | 'work_hours_end' | 'focus_goal' | 'about';

function Profile() {
  const st = useCommand('get_user_profile', {}, []);
  const [p, setP] = useState<ProfileForm | null>(null);
  const act = useAction();
  useEffect(() => {
    if (st.data) setP({ ...st.data });
    else if (st.data === null) setP({});
  }, [st.data]);
  const text = (k: TextKey) => {
    const v = p?.[k];
    return typeof v === 'string' ? v : '';
  };
  const setText = (k: TextKey) => (v: string) => setP((x) => ({ ...(x ?? {}), [k]: v }));
  const save = () =>
    void act.run(async () => {
      if (!p) return;
      const start = hourOrNull(String(p.work_hours_start ?? ''));
      const end = hourOrNull(String(p.work_hours_end ?? ''));
      if (start === 'bad' || end === 'bad') throw 'Work hours are whole hours from 0 to 23.';
      const clean = (v: unknown) => (typeof v === 'string' && v.trim() ? v.trim() : null);
      const tasks = (Array.isArray(p.main_tasks) ? p.main_tasks.join('\n') : String(p.main_tasks ?? ''))
        .split('\n')
        .map((t) => t.trim())
        .filter(Boolean);
      const profile: UserProfile = {
        created_at: null,
        updated_at: null,
        ...p,
        setup_dismissed: !!p.setup_dismissed,
        name: clean(p.name),
        role: clean(p.role),
        company_type: clean(p.company_type),
        main_tasks: tasks.length ? tasks : null,
        work_context: clean(p.work_context),
        work_hours_start: start,
        work_hours_end: end,
        focus_goal: clean(p.focus_goal),
        about: clean(p.about),
      };
      await call('save_user_profile', { profile });
      toast('Profile saved');
    });
  return (
    <Card title="About you" hint="Helps the summaries and the coach speak to your work." testid="profile">
      <Section state={st} empty="No profile" isEmpty={() => !p}>
        {() =>
          p && (
            <>
              <div class="field-grid">
                <Field label="Name">
                  <input
                    type="text"
                    aria-label="Name"
                    value={text('name')}
                    onInput={(e) => setText('name')((e.target as HTMLInputElement).value)}
                  />
                </Field>
                <Field label="Role">
                  <input
                    type="text"
                    aria-label="Role"
                    placeholder="e.g. Backend engineer"
                    value={text('role')}
                    onInput={(e) => setText('role')((e.target as HTMLInputElement).value)}
                  />
                </Field>
                <Field label="Company type">
                  <Choice label="Company type" value={text('company_type')} options={COMPANY_TYPES} onChange={setText('company_type')} />
                </Field>
                <Field label="Main tasks">
                  <textarea
                    aria-label="Main tasks"
                    placeholder="One per line"
                    value={Array.isArray(p.main_tasks) ? p.main_tasks.join('\n') : text('main_tasks')}
                    onInput={(e) => setText('main_tasks')((e.target as HTMLTextAreaElement).value)}
                  />
                </Field>
                <Field label="Work context">
                  <Choice label="Work context" value={text('work_context')} options={WORK_CONTEXTS} onChange={setText('work_context')} />
                </Field>
                <Field label="Work hours">
                  <input
                    type="number"
                    min={0}
                    max={23}
                    aria-label="Work starts at"
                    value={p.work_hours_start ?? ''}
                    onInput={(e) => setText('work_hours_start')((e.target as HTMLInputElement).value)}
                  />
                  {' – '}
                  <input
                    type="number"
                    min={0}
                    max={23}
                    aria-label="Work ends at"
                    value={p.work_hours_end ?? ''}
                    onInput={(e) => setText('work_hours_end')((e.target as HTMLInputElement).value)}
                  />
                </Field>
                <Field label="Current goal">
                  <input
                    type="text"
                    aria-label="Current goal"
                    value={text('focus_goal')}
                    onInput={(e) => setText('focus_goal')((e.target as HTMLInputElement).value)}
                  />
                </Field>
                <Field label="About">
                  <textarea
                    aria-label="About"
                    value={text('about')}
                    onInput={(e) => setText('about')((e.target as HTMLTextAreaElement).value)}
                  />
                </Field>
              </div>
              <div class="row">
                <span style={{ flex: 1 }} />
                <button class="primary" data-testid="profile-save" disabled={act.busy} onClick={save}>
                  Save profile
                </button>
              </div>
              <ErrorLine text={act.error} />
            </>
          )
        }
      </Section>
    </Card>
  );
}

function GoalChecks() {
  const st = useCommand('get_auto_goal_check', {}, []);
  const [on, setOn] = useState<boolean | null>(null);
  const act = useAction();
  const value = on ?? st.data !== false;
  return (
    <Card title="Automatic goal checks" testid="goal-checks">
      <Section state={st} empty="" isEmpty={() => false}>
        {() => (
          <Switch
            label="After each hourly analysis, check if any goals were completed"
            testid="auto-goal-check"
            checked={value}
            onChange={(v) => {
              setOn(v);
              void act.run(() => call('set_auto_goal_check', { enabled: v })).then((ok) => !ok && setOn(!v));
            }}
          />
        )}
      </Section>
      <ErrorLine text={act.error} />
    </Card>
  );
}

function ColourScheme() {
  const pref = useThemePref();
  const options: [ThemePref, string][] = [
    ['light', 'Light'],
    ['dark', 'Dark'],
    ['system', 'Auto'],
  ];
  return (
    <Card title="Colour scheme" hint="Every window follows it; Auto follows the system." testid="theme">
      <div class="seg" role="group" aria-label="Colour scheme">
        {options.map(([v, l]) => (
          <button key={v} aria-pressed={pref === v} data-testid={`theme-${v}`} onClick={() => setThemePref(v)}>
            {l}
          </button>
        ))}
      </div>
    </Card>
  );
}

export default function SettingsView({ payload }: ViewProps) {
  const status = useCommand('get_status', {}, []);
  useEvent('capture-status', status.reload);
  const [granted, setGranted] = useState<boolean | null>(null);
  useEffect(() => {
    void notificationsGranted().then(setGranted);
  }, []);
  const view = useRef<HTMLElement>(null);
  usePageWheel(view);
  return (
    <section class="view settings-like" data-testid="view-settings" ref={view}>
      <h2>Settings</h2>
      <p class="muted subtitle">Configure ORVO.AI to work your way</p>
      <div class="card-columns">
        <CaptureStatus status={status} />
        <Memory status={status} />
        <Card title="Memory start" testid="memory-start">
          <MemoryStart />
        </Card>
        <Card title="Privacy filter" testid="privacy-filter">
          <PrivacyFilter />
        </Card>
        <Card title="Language model" testid="llm-endpoint">
          <LlmEndpoint />
        </Card>
        <Nudges granted={granted} />
        <Categories />
        <Profile />
        <GoalChecks />
        <ColourScheme />
        <LocalModelsCard focus={payload?.section === 'local-models'} />
      </div>
    </section>
  );
}
