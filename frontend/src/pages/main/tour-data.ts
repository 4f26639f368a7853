// Sample data answered while the guided tour runs, so the tour shows a full day without touching
// the user's records. Applications, people and projects are invented. Every answer has the core's
// own reply type, so the views read it as real data.
import type { DemoSource } from '../../shared/bridge';
import type { CommandArgs, CommandName, CommandReply } from '../../shared/commands.gen';
import { addDays, atTime, dayBounds, isDay, localDay } from '../../shared/dates';
import type {
  AudioNote,
  DailyMetrics,
  DayPayload,
  EntityProfile,
  EntitySummary,
  GoalItem,
  HeatmapCell,
  HourlyAnchor,
  OcrRecord,
} from '../../shared/records';

export const DEMO_WRITERS: ReadonlySet<CommandName> = new Set<CommandName>([
  'save_goals',
  'toggle_question_resolved',
  'run_goal_agent',
  'analyze_hour',
  'run_coaching_agent',
  'generate_period_insight',
  'save_user_profile',
  'set_blocked_apps',
  'set_allowed_apps',
  'set_privacy_mode',
  'save_app_categories',
  'voice_note_import',
  'voice_note_delete',
  'voice_note_start_recording',
  'voice_note_stop_recording',
  'voice_note_set_language',
  'voice_note_process_pending',
  'voice_note_enrich',
  'voice_note_retry',
  'voice_note_open',
  'voice_inbox_set_settings',
  'voice_inbox_create_folder',
  'voice_inbox_sync_now',
  'voice_inbox_dismiss_notice',
  'voice_inbox_reveal',
]);

function icon(letter: string, color: string): string {
  const svg = `<svg xmlns="http://www.w3.org/2000/svg" width="64" height="64"><rect rx="14" width="64" height="64" fill="${color}"/><text x="32" y="43" font-size="30" font-family="sans-serif" fill="#fff" text-anchor="middle">${letter}</text></svg>`;
  return `data:image/svg+xml;base64,${btoa(svg)}`;
}

const APPS = [
  { name: 'Lumen Browser', icon: icon('L', '#2f6fde'), minutes: 142, category: 'browsing' },
  { name: 'Quillpad', icon: icon('Q', '#7a4fd6'), minutes: 96, category: 'writing' },
  { name: 'Harbor Chat', icon: icon('H', '#1f9d74'), minutes: 41, category: 'communication' },
  { name: 'Fernterm', icon: icon('F', '#444c56'), minutes: 37, category: 'development' },
];

const today = () => localDay();
/// The day `n` days before `day`.
const daysBefore = (day: string, n: number) => addDays(day, -n);
/// The days from `from` to `to`, at most a year of them.
function daysBetween(from: string, to: string): string[] {
  const out: string[] = [];
  for (let d = to; d >= from && out.length < 366; d = daysBefore(d, 1)) out.unshift(d);
  return out;
}

const now = () => Math.floor(Date.now() / 1000);
const at = atTime;

// A steady sample: each day's figures vary a little with its date, weekends are light.
function daySeed(day: string): number {
  const [y, m, d] = day.split('-').map(Number);
  return (y * 372 + m * 31 + d) % 97;
}
function isWeekend(day: string): boolean {
  const [y, m, d] = day.split('-').map(Number);
  const w = new Date(y, m - 1, d).getDay();
  return w === 0 || w === 6;
}

function dailyMetrics(day: string): DailyMetrics {
  const s = daySeed(day);
  const light = isWeekend(day);
  const total = light ? 2.5 * 3600 + (s % 5) * 600 : 6 * 3600 + (s % 7) * 900;
  const deep = light ? 35 + (s % 4) * 10 : 110 + (s % 9) * 15;
  const switches = 6 + (s % 6);
  const share = APPS.reduce((a, x) => a + x.minutes, 0);
  return {
    date: day,
    total_sec: total,
    total_blocks: 30 + (s % 15),
    total_clusters: 5 + (s % 4),
    app_switches: Math.round((switches * total) / 3600),
    switches_per_hour: switches,
    estimated_lost_min: 10 + (s % 20),
    deep_work_count: light ? 1 : 2 + (s % 2),
    deep_work_total_min: deep,
    fragmentation_pct: 20 + (s % 25),
    avg_block_min: 8 + (s % 6),
    cat_time: Object.fromEntries(APPS.map((a) => [a.category, Math.round((total * a.minutes) / share)])),
    top_apps: APPS.map((a) => [a.name, Math.round((total * a.minutes) / share)] as [string, number]),
    research_loop: null,
  };
}

const HOURS = [9, 10, 11, 13, 14, 15, 16];
const ANCHOR_LABELS = [
  'Async handlers',
  'Design draft',
  'Migration review',
  'Rate limits',
  'Handler tests',
  'Release notes',
  'Plan for Friday',
];

function anchors(day: string): HourlyAnchor[] {
  return HOURS.map((hour, i) => {
    const app = APPS[i % APPS.length];
    return {
      id: i + 1,
      date: day,
      hour,
      rank: 1,
      activity_label: ANCHOR_LABELS[i],
      activity_summary: `Worked on ${ANCHOR_LABELS[i].toLowerCase()} in ${app.name}.`,
      duration_min: 35 + (i % 3) * 5,
      first_seen_ts: at(day, hour, 5),
      last_seen_ts: at(day, hour, 50),
      top_app: app.name,
      top_app_category: app.category,
      top_apps: [app.name],
      source_cluster_ids: [i + 1],
    };
  });
}

const ENTITIES: EntitySummary[] = [
  {
    canonical_name: 'Orchard API',
    entity_type: 'project',
    sources_count: 14,
    last_updated: 0,
    brief_def: 'The internal service the team is moving to async handlers.',
  },
  { canonical_name: 'Quillpad', entity_type: 'tool', sources_count: 9, last_updated: 0, brief_def: 'Note editor used for design drafts.' },
  { canonical_name: 'Mira Tanaka', entity_type: 'person', sources_count: 6, last_updated: 0, brief_def: 'Reviewer of the migration plan.' },
  {
    canonical_name: 'Rate limiting',
    entity_type: 'concept',
    sources_count: 4,
    last_updated: 0,
    brief_def: 'Bounding how often a client may call.',
  },
];

function entitiesSummary(): EntitySummary[] {
  // Updated today even just after midnight: the dashboard shows the entities of the day.
  const [start] = dayBounds(today());
  return ENTITIES.map((e, i) => ({ ...e, last_updated: Math.max(start, now() - 1800 - i * 3600) }));
}

function entityProfile(name: string): EntityProfile {
  const e = ENTITIES.find((x) => x.canonical_name.toLowerCase() === name.toLowerCase()) ?? ENTITIES[0];
  const day = today();
  const others = ENTITIES.filter((x) => x !== e).slice(0, 2);
  return {
    canonical_name: e.canonical_name,
    entity_type: e.entity_type,
    sources_count: e.sources_count,
    last_updated: now() - 3600,
    aliases: [],
    definition: e.brief_def,
    key_facts: [
      { text: `${e.canonical_name} came up in the morning review.`, source: { date: day, hour: 10, anchor_rank: 1 } },
      { text: 'Linked to the async migration.', source: null },
    ],
    related: others.map((o) => ({ name: o.canonical_name, note: 'seen in the same hour' })),
    open_questions: [{ text: 'Which handler still blocks?', resolved: false }],
    contradictions: null,
    sources: [
      { date: day, hour: 10, anchor_rank: 1, title: ANCHOR_LABELS[1], note: 'design notes', kind: 'screen', audio_source_id: null },
    ],
  };
}

function episodes(day: string): DayPayload {
  const list = HOURS.slice(0, 5).map((hour, i) => ({
    hour,
    anchor_rank: 1,
    title: ANCHOR_LABELS[i],
    gist: [
      'Split the Orchard API handlers into async steps.',
      'Drafted the new request flow in Quillpad.',
      'Went through the migration plan with Mira Tanaka.',
      'Settled the rate limiting numbers for the public client.',
      'Wrote tests for the slow upload handler.',
    ][i],
    what_done: [
      ['Moved retries into a middleware', 'Removed the blocking client'],
      ['Sketched the flow'],
      ['Agreed on the order of handlers'],
      ['Picked 50 requests a minute'],
      ['Covered the timeout path'],
    ][i],
    entities: [[ENTITIES[0]], [ENTITIES[1], ENTITIES[0]], [ENTITIES[2], ENTITIES[0]], [ENTITIES[3]], [ENTITIES[0]]][i].map((x) => ({
      name: x.canonical_name,
      note: null,
    })),
    open_questions:
      i === 0
        ? [{ text: 'Which handler still blocks?', hash: 'demo-q1', resolved: false }]
        : i === 2
          ? [{ text: 'Ship on Friday?', hash: 'demo-q2', resolved: true }]
          : [],
    status: 'ok',
    first_seen_ts: at(day, hour, 5),
  }));
  const counts = new Map<string, number>();
  for (const ep of list) for (const x of ep.entities) counts.set(x.name, (counts.get(x.name) ?? 0) + 1);
  return {
    date: day,
    episodes: list,
    entity_index: [...counts].map(([name, count]) => ({ name, count })).sort((a, b) => b.count - a.count),
    total_open_questions: 1,
    total_resolved_questions: 1,
  };
}

function heatmap(days: number): HeatmapCell[] {
  const out: HeatmapCell[] = [];
  for (let i = 0; i < Math.min(days, 90); i++) {
    const day = daysBefore(today(), i);
    const s = daySeed(day);
    for (const hour of isWeekend(day) ? [11, 15] : HOURS) {
      const total = 2400 + ((s + hour) % 5) * 240;
      out.push({
        date: day,
        hour,
        total_sec: total,
        engaged_sec: Math.round(total * (0.55 + ((s + hour) % 4) * 0.1)),
        deep_sec: hour < 12 ? Math.round(total * 0.6) : Math.round(total * 0.2),
        block_count: 3,
      });
    }
  }
  return out;
}

function records(): OcrRecord[] {
  const day = today();
  return APPS.concat(APPS).map((a, i) => {
    const ts = now() - 300 - i * 900;
    const d = new Date(ts * 1000);
    const time = `${String(d.getHours()).padStart(2, '0')}:${String(d.getMinutes()).padStart(2, '0')}:00`;
    return {
      timestamp: ts,
      datetime: `${localDay(d)}T${time}`,
      app: a.name,
      window_title: `${ANCHOR_LABELS[i % ANCHOR_LABELS.length]} — ${a.name}`,
      // No picture behind the sample records: their detail shows the text only.
      screenshot_path: '',
      ocr_text: `Sample screen text for the tour (${day}): ${ANCHOR_LABELS[i % ANCHOR_LABELS.length]}.`,
      ocr_blocks: [],
      screen_hash: i,
    };
  });
}

function goals(): GoalItem[] {
  return [
    {
      id: 'demo-g1',
      label: 'Finish the async migration',
      status: 'worked_on',
      analysis: {
        status: 'worked_on',
        total_min: 95,
        how_it_was_approached: 'Two long sessions on the Orchard API handlers.',
        confidence: 'high',
      },
    },
    { id: 'demo-g2', label: 'Review the rate limiting plan' },
    { id: 'demo-g3', label: 'Reply to Mira about Friday', status: 'manually_closed' },
  ];
}

function voiceNotes(): AudioNote[] {
  const t = now();
  return [
    {
      id: 2,
      captured_at: t - 5400,
      created_at: t - 5400,
      origin: 'recording',
      original_filename: null,
      audio_status: 'present',
      duration_ms: 94_000,
      process_status: 'ok',
      process_error: null,
      title: 'Migration stand-up',
      gist: 'Move the handlers first, the client after Friday.',
      transcript: 'We agreed to move the handlers first and switch the client after Friday.',
      entities: [
        { name: 'Orchard API', note: null },
        { name: 'Mira Tanaka', note: null },
      ],
      tasks: ['Write the handler order down', 'Ask Mira about Friday'],
      enrichment: null,
    },
    {
      id: 1,
      captured_at: t - 86400,
      created_at: t - 86400,
      origin: 'import',
      original_filename: 'idea-rate-limits.m4a',
      audio_status: 'present',
      duration_ms: 41_000,
      process_status: 'ok',
      process_error: null,
      title: 'Rate limit idea',
      gist: 'Fifty a minute per client, bursts allowed.',
      transcript: 'Fifty requests a minute per client, with short bursts allowed.',
      entities: [{ name: 'Rate limiting', note: null }],
      tasks: [],
      enrichment: null,
    },
  ];
}

type Readers = { [K in CommandName]?: (args: CommandArgs[K]) => CommandReply[K] };

// The tour's pages call these with their usual arguments; a missing day falls back to today.
const READERS: Readers = {
  get_status: () => ({
    capture_mode: 'active_window',
    data_dir: '~/.local/share/orvoai',
    failing: null,
    interval_secs: 5,
    max_storage_gb: 10,
    ocr_binary: '',
    paused: null,
    running: true,
  }),
  get_recent_records: () => records(),
  get_daily_analytics: (a) => ({ metrics: dailyMetrics(isDay(a.date) ? a.date : today()), clusters: [], blocks: [], deep_work: [] }),
  get_daily_summary: () => ({
    bullets: [
      'Moved the Orchard API handlers to async.',
      'Reviewed the rate limiting plan with Mira Tanaka.',
      'Drafted the new request flow in Quillpad.',
    ],
    archetype: { title: 'The Builder', tags: ['deep', 'steady'], description: 'Long stretches of making.' },
    computed_at: now(),
    main_insight: 'Mornings carried most of the deep work.',
    main_open_question: 'Which handler still blocks?',
  }),
  get_coaching_output: () =>
    'Keep the **9–11** block free of chat: it carried most of your deep work.\n\n- Batch replies after lunch.\n- Start tomorrow with the handler tests.',
  get_historical_metrics: (a) => {
    const n = Math.max(1, Math.min(Number(a.days) || 7, 90));
    return Array.from({ length: n }, (_, i) => daysBefore(today(), n - 1 - i)).map((date) => ({ date, data: dailyMetrics(date) }));
  },
  get_metrics_range: (a) => {
    const to = isDay(a.to) ? a.to : today();
    const from = isDay(a.from) ? a.from : daysBefore(to, 29);
    return daysBetween(from, to > today() ? today() : to).map((date) => {
      const m = dailyMetrics(date);
      return {
        date,
        is_valid: m.total_sec >= 7200,
        deep_work_total_min: m.deep_work_total_min,
        switches_per_hour: m.switches_per_hour,
        fragmentation_pct: m.fragmentation_pct,
      };
    });
  },
  get_period_insight: () => 'Focus grew through the week: the **morning** blocks got longer and chat moved to the afternoon.',
  get_profile_data: (a) => {
    const days = Math.max(1, Math.min(Number(a.days) || 30, 90));
    return {
      work_profile: {
        work_type: 'creator',
        days_count: Math.min(days, 21),
        avg_engaged_pct: 68.5,
        peak_hours: [9, 10],
        avg_deep_work_sessions: 2,
        avg_deep_work_min: 132,
        avg_switches_per_hour: 8,
        avg_cat_pct: { development: 40, writing: 30, browsing: 20, communication: 10 },
      },
      heatmap: heatmap(days),
      trends: {},
      baseline: [],
      target_date: today(),
      norm_days: Math.min(days, 21),
      analyzed_dates: [today()],
    };
  },
  get_hourly_anchors: (a) => anchors(isDay(a.date) ? a.date : today()),
  get_hourly_problems: () => [],
  load_goals: () => goals(),
  list_goal_dates: () => [today(), daysBefore(today(), 1)],
  list_entities_summary: () => entitiesSummary(),
  get_entity_profile: (a) => entityProfile(String(a.name ?? '')),
  entity_mentions: () => [{ date: today(), hour: 10, anchor_rank: 1, title: ANCHOR_LABELS[1], note: 'design notes' }],
  top_entities_for_range: () => ENTITIES.map((e) => ({ name: e.canonical_name, entity_type: e.entity_type, count: e.sources_count })),
  list_expansion_dates: () => [
    { date: today(), episode_count: 5 },
    { date: daysBefore(today(), 1), episode_count: 5 },
  ],
  load_day_expansions: (a) => episodes(isDay(a.date) ? a.date : today()),
  voice_note_list: () => voiceNotes(),
  voice_inbox_get_status: () => ({
    syncing: false,
    folder_name: 'ORVO Voice Inbox',
    last_scan_unix: now() - 600,
    error: null,
    added: 0,
    downloading: false,
    rejected: null,
  }),
  voice_inbox_get_settings: () => ({
    enabled: true,
    configured: true,
    path: '~/Sync/ORVO Voice Inbox',
    folder_name: 'ORVO Voice Inbox',
    interval_secs: 900,
  }),
  daily_image_get: (a) => ({
    date: isDay(a.date) ? a.date : today(),
    image_path: '/onboarding-daily-image.png',
    generated_at: now(),
    status: 'ok',
  }),
  get_app_icon: (a) => APPS.find((x) => x.name.toLowerCase() === String(a.appName ?? '').toLowerCase())?.icon ?? null,
  get_app_categories: () => ({
    categories: Object.fromEntries(APPS.map((a) => [a.category, [a.name]])),
    non_work_categories: ['media', 'system'],
  }),
  list_installed_apps: () =>
    APPS.map((a) => ({
      id: { type: 'WmClass', value: a.name.toLowerCase().replace(/\s+/g, '-') },
      display_name: a.name,
      icon_data: a.icon,
      aliases: [],
    })),
  get_allowed_apps: () => [{ type: 'WmClass', value: 'quillpad' }],
  get_blocked_apps: () => [{ type: 'WmClass', value: 'harbor-chat' }],
  get_privacy_mode: () => 'blacklist',
};

export const DEMO_READERS: ReadonlySet<CommandName> = new Set(Object.keys(READERS) as CommandName[]);

/// The tour's stand-in for the core.
export const TOUR_DEMO: DemoSource = {
  writers: DEMO_WRITERS,
  answer<K extends CommandName>(name: K, args: CommandArgs[K]): CommandReply[K] | undefined {
    const f = READERS[name] as ((a: CommandArgs[K]) => CommandReply[K]) | undefined;
    return f ? f(args) : undefined;
  },
};
