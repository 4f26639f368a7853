// Sample data answered while the guided tour runs, so the tour shows a full day without touching
// the user's records. Applications and icons are invented.
import type { CommandName } from './commands.gen';

export const DEMO_WRITERS: ReadonlySet<CommandName> = new Set<CommandName>([
  'save_goals', 'toggle_question_resolved', 'run_goal_agent', 'analyze_hour', 'run_coaching_agent',
  'generate_period_insight', 'save_user_profile', 'set_blocked_apps', 'set_allowed_apps', 'set_privacy_mode',
  'save_app_categories', 'voice_note_import', 'voice_note_delete', 'voice_note_start_recording',
  'voice_note_stop_recording', 'voice_note_set_language', 'voice_note_process_pending', 'voice_note_enrich',
  'voice_note_retry', 'voice_note_open', 'voice_inbox_set_settings', 'voice_inbox_create_folder',
  'voice_inbox_sync_now', 'voice_inbox_dismiss_notice', 'voice_inbox_reveal',
]);

function icon(letter: string, color: string): string {
  const svg = `<svg xmlns="http://www.w3.org/2000/svg" width="64" height="64"><rect rx="14" width="64" height="64" fill="${color}"/><text x="32" y="43" font-size="30" font-family="sans-serif" fill="#fff" text-anchor="middle">${letter}</text></svg>`;
  return `data:image/svg+xml;base64,${btoa(svg)}`;
}

const APPS = [
  { name: 'Lumen Browser', icon: icon('L', '#2f6fde'), minutes: 142 },
  { name: 'Quillpad', icon: icon('Q', '#7a4fd6'), minutes: 96 },
  { name: 'Harbor Chat', icon: icon('H', '#1f9d74'), minutes: 41 },
  { name: 'Fernterm', icon: icon('F', '#444c56'), minutes: 37 },
];

function today(): string {
  const d = new Date();
  return `${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, '0')}-${String(d.getDate()).padStart(2, '0')}`;
}

const now = () => Math.floor(Date.now() / 1000);

const ENTITIES = [
  { canonical_name: 'Orchard API', entity_type: 'project', sources_count: 14, brief_def: 'The internal service the team is migrating to async handlers.' },
  { canonical_name: 'Quillpad', entity_type: 'tool', sources_count: 9, brief_def: 'Note editor used for design drafts.' },
  { canonical_name: 'Mira Tanaka', entity_type: 'person', sources_count: 6, brief_def: 'Reviewer of the migration plan.' },
  { canonical_name: 'Rate limiting', entity_type: 'concept', sources_count: 4, brief_def: 'Bounding how often a client may call.' },
];

const HOURS = [9, 10, 11, 13, 14, 15, 16];

function metrics(date: string) {
  return {
    date,
    focus_score: 72,
    active_minutes: APPS.reduce((s, a) => s + a.minutes, 0),
    deep_work_minutes: 148,
    context_switches: 37,
    top_apps: APPS.map((a) => ({ app: a.name, minutes: a.minutes })),
  };
}

const READERS: Partial<Record<CommandName, (args: Record<string, any>) => unknown>> = {
  get_status: () => ({ capture_mode: 'active_window', data_dir: '~/.local/share/orvoai', interval_secs: 5, max_storage_gb: 10, ocr_binary: '', running: true }),
  get_recent_records: () => APPS.map((a, i) => ({ id: i + 1, timestamp: now() - i * 900, app_name: a.name, window_title: `${a.name} — sample`, text: 'Sample screen text for the tour.', is_keyframe: true })),
  get_daily_analytics: (a) => ({ metrics: metrics(a.date ?? today()), clusters: [], blocks: HOURS.map((h) => ({ hour: h, app: APPS[h % APPS.length].name, minutes: 45 })), deep_work: [] }),
  get_daily_summary: () => ({ bullets: ['Moved the Orchard API handlers to async.', 'Reviewed the rate limiting plan with Mira.'], archetype: { name: 'Builder', description: 'Long stretches of making.' }, computed_at: now(), main_insight: 'Mornings were your deepest work.', main_open_question: 'Which handler still blocks?' }),
  get_coaching_output: () => 'Keep the 9–11 block free of chat: it carried most of your deep work.',
  get_historical_metrics: (a) => Array.from({ length: Math.min(Number(a.days) || 7, 14) }, (_, i) => ({ date: today(), data: { ...metrics(today()), focus_score: 55 + ((i * 7) % 30) } })),
  get_profile_data: () => ({ archetype: 'Builder', heatmap: [], trends: [], analyzed_dates: [today()] }),
  get_hourly_anchors: () => HOURS.map((h, i) => ({ hour: h, rank: 1, title: ['Async handlers', 'Design draft', 'Review', 'Rate limits', 'Tests', 'Docs', 'Plan'][i], first_seen_ts: now() - (17 - h) * 3600 })),
  get_hourly_problems: () => [],
  load_goals: () => ({ goals: [{ text: 'Finish the async migration', done: false }, { text: 'Review two pull requests', done: true }] }),
  get_metrics_range: () => [metrics(today())],
  get_period_insight: () => ({ text: 'Focus grew through the week.' }),
  list_entities_summary: () => ENTITIES.map((e) => ({ ...e, last_updated: now() - 3600 })),
  get_entity_profile: (a) => {
    const e = ENTITIES.find((x) => x.canonical_name.toLowerCase() === String(a.name ?? '').toLowerCase()) ?? ENTITIES[0];
    return { canonical_name: e.canonical_name, entity_type: e.entity_type, sources_count: e.sources_count, last_updated: now() - 3600, aliases: [], definition: e.brief_def, key_facts: [], related: [], open_questions: [], contradictions: [], sources: [] };
  },
  entity_mentions: () => [{ date: today(), hour: 10, anchor_rank: 1, title: 'Async handlers', note: null }],
  top_entities_for_range: () => ENTITIES.map((e) => ({ name: e.canonical_name, entity_type: e.entity_type, mentions: e.sources_count })),
  load_day_expansions: (a) => [{ date: a.date ?? today(), hour: 10, anchor_rank: 1, question: 'Which handler still blocks?', answer: 'The upload handler waits on the old client.', resolved: false }],
  list_expansion_dates: () => [today()],
  voice_note_list: () => [{ id: 1, title: 'Migration stand-up', captured_at: now() - 7200, duration_secs: 94, status: 'done', transcript: 'We agreed to move the handlers first.' }],
  voice_inbox_get_status: () => ({ enabled: false, pending: 0 }),
  voice_inbox_get_settings: () => ({ enabled: false, interval_secs: 60 }),
  daily_image_get: (a) => ({ date: a.date ?? today(), image_path: '/onboarding-daily-image.png', generated_at: now(), status: 'ready' }),
  get_app_icon: (a) => APPS.find((x) => x.name.toLowerCase() === String(a.appName ?? '').toLowerCase())?.icon ?? null,
  get_analyzed_dates: () => [today()],
  list_goal_dates: () => [today()],
  get_app_categories: () => ({ categories: { browsing: ['Lumen Browser'], writing: ['Quillpad'], communication: ['Harbor Chat'], development: ['Fernterm'] }, non_work_categories: ['media', 'system'] }),
  list_installed_apps: () => APPS.map((a) => ({ id: { type: 'WmClass', value: a.name.toLowerCase().replace(/\s+/g, '-') }, display_name: a.name, icon_data: a.icon, aliases: [] })),
  get_allowed_apps: () => [{ type: 'WmClass', value: 'quillpad' }],
  get_blocked_apps: () => [{ type: 'WmClass', value: 'harbor-chat' }],
  get_privacy_mode: () => 'blacklist',
  get_user_profile: () => ({ role: 'Engineer', goals: 'Ship the migration' }),
  get_current_session: () => ({ app: 'Quillpad', window_title: 'Migration plan', duration_secs: 1260, started_at: String(now() - 1260) }),
};

export const DEMO_READERS: ReadonlySet<CommandName> = new Set(Object.keys(READERS) as CommandName[]);

/// The sample answer of a reader, or undefined when the command is not a demo reader.
export function demoAnswer(name: CommandName, args: Record<string, any>): unknown {
  const f = READERS[name];
  return f ? f(args) : undefined;
}
