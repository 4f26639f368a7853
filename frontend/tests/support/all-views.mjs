// One full, wordy set of replies for every main view, in the core's shapes: long names, long
// questions and long window titles, so a layout that only works for short text shows it.
import { addDays, anchor, dailyMetrics, episode, heatCells, historical, metricsRange, PNG_B64, records, TODAY } from './day-fixtures.mjs';

const now = Math.floor(Date.now() / 1000);
const ICON = 'data:image/png;base64,' + PNG_B64;
const LONG_QUESTION = 'Which of the three retry strategies should the billing client keep once the Orchard API handlers are asynchronous?';

const entities = [
  ['Orchard API', 'project', 'The internal billing service the team is moving to asynchronous request handlers.'],
  ['Quillpad', 'tool', 'Note editor used for design drafts and meeting notes.'],
  ['Mira Tanaka', 'person', 'Reviewer of the migration plan.'],
  ['Exponential backoff with jitter', 'concept', 'Spacing retries further apart, with some randomness, so clients do not retry in step.'],
  ['grpc-gateway-configuration.yaml', 'file', ''],
].map(([canonical_name, entity_type, brief_def], i) => ({
  canonical_name,
  entity_type,
  sources_count: 14 - i * 3,
  last_updated: now - 600 - i * 3600,
  brief_def,
}));

const day = {
  date: TODAY,
  episodes: [
    episode(9, 1, 'Moving the Orchard API billing client to asynchronous handlers', {
      gist: 'Split the blocking client into a middleware chain and moved the retries out of the request path.',
      what_done: ['Moved retries into a middleware', 'Wrote tests for the timeout path of the upload handler'],
      entities: [
        { name: 'Orchard API', note: 'the billing service' },
        { name: 'Exponential backoff with jitter', note: null },
      ],
      open_questions: [
        { text: LONG_QUESTION, hash: 'a'.repeat(64), resolved: false },
        { text: 'Ship on Friday?', hash: 'b'.repeat(64), resolved: true },
      ],
    }),
    episode(14, 1, 'Design review with Mira Tanaka', {
      gist: 'Went through the migration plan.',
      entities: [{ name: 'Mira Tanaka', note: null }],
      open_questions: [
        { text: 'Does grpc-gateway-configuration.yaml still need the legacy routes?', hash: 'c'.repeat(64), resolved: false },
      ],
    }),
  ],
  entity_index: entities.map((e, i) => ({ name: e.canonical_name, count: 5 - i })),
  total_open_questions: 2,
  total_resolved_questions: 1,
};

const goals = [
  {
    id: 'g1',
    label: 'Finish moving the Orchard API billing client to asynchronous handlers',
    status: 'worked_on',
    analysis: {
      status: 'worked_on',
      total_min: 95,
      how_it_was_approached: 'Two long sessions on the handlers, one short review.',
      confidence: 'high',
    },
  },
  { id: 'g2', label: 'Review the rate limiting plan' },
  { id: 'g3', label: 'Reply to Mira about Friday', status: 'manually_closed' },
];

const note = (id, title, extra = {}) => ({
  id,
  captured_at: now - id * 3600,
  created_at: now - id * 3600,
  origin: 'recording',
  original_filename: null,
  audio_status: 'present',
  duration_ms: 94_000,
  transcript: 'We agreed to move the handlers first and switch the client after Friday.',
  title,
  gist: 'Move the handlers first, the client after Friday.',
  entities: [{ name: 'Orchard API', note: null }],
  tasks: ['Write the handler order down'],
  enrichment: null,
  process_status: 'ok',
  process_error: null,
  ...extra,
});

const mcp = {
  running: true,
  endpoint: 'http://127.0.0.1:8787/mcp',
  port: 8787,
  token: 'tok_3f9a1c77e2b54d0c9a8e6f1b2d3c4e5f',
  last_error: null,
  tools: [
    { name: 'search_memory', description: 'Full-text search over the journal, the entity wiki and voice notes, newest first.' },
    { name: 'get_entity', description: 'The profile of one entity: definition, key facts, open questions and sources.' },
  ],
  ever_enabled: true,
  writes_enabled: false,
};

export const ALL_VIEWS = {
  auth_get_user: {
    value: {
      id: 'u1',
      name: null,
      email: 'alexandra.konstantinopoulou-whitfield@example-company.org',
      picture_url: null,
      created_at: null,
    },
  },
  get_status: {
    value: {
      capture_mode: 'active_window',
      data_dir: '/home/alexandra/.local/share/orvoai',
      interval_secs: 10,
      max_storage_gb: 20,
      ocr_binary: '',
      running: true,
    },
  },
  get_user_profile: {
    value: {
      created_at: 1,
      updated_at: 1,
      setup_dismissed: true,
      name: 'Alexandra',
      role: 'Backend engineer',
      company_type: 'Employee',
      main_tasks: ['Reviews', 'On-call'],
      work_context: 'Remote',
      work_hours_start: 9,
      work_hours_end: 17,
      focus_goal: null,
      about: null,
    },
  },
  get_daily_analytics: { value: { metrics: dailyMetrics(TODAY), clusters: [], blocks: [], deep_work: [] } },
  get_hourly_anchors: {
    value: [
      anchor(9, 1, 'Moving the Orchard API billing client to asynchronous handlers'),
      anchor(10, 1, 'Code review', { duration_min: 20 }),
      anchor(11, 1, 'Design draft in Quillpad', { top_app: 'Quillpad' }),
      anchor(14, 1, 'Review with Mira Tanaka', { top_app: 'Harbor Chat' }),
    ],
  },
  get_hourly_problems: { value: [{ hour: 13, kind: 'error', attempts: 3, retryable: false, next_attempt_ts: null }] },
  get_daily_summary: {
    value: {
      bullets: ['Moved the Orchard API handlers to async.', 'Reviewed the rate limiting plan with Mira Tanaka.'],
      archetype: { title: 'The Builder', tags: ['deep', 'steady'], description: 'Long stretches of making.' },
      computed_at: 1,
      main_insight: 'Mornings carried most of the deep work.',
      main_open_question: LONG_QUESTION,
    },
  },
  get_app_icon: { value: ICON },
  load_goals: { value: goals },
  list_goal_dates: { value: [TODAY, addDays(TODAY, -1)] },
  list_entities_summary: { value: entities },
  get_recent_records: {
    value: records(12).map((r, i) => ({
      ...r,
      window_title: `${r.window_title}: Moving the Orchard API billing client to asynchronous handlers — pull request #${1200 + i}`,
      screenshot_path: i === 0 ? '' : r.screenshot_path,
    })),
  },
  read_screenshot: { error: 'No such file or directory' },
  get_metrics_range: { value: metricsRange(TODAY, 40) },
  get_historical_metrics: { value: historical(90) },
  get_profile_data: {
    value: {
      work_profile: {
        work_type: 'creator',
        days_count: 21,
        avg_engaged_pct: 68.5,
        peak_hours: [9, 10],
        avg_deep_work_sessions: 2,
        avg_deep_work_min: 132,
        avg_switches_per_hour: 8,
        avg_cat_pct: { coding: 60, communication: 40 },
      },
      heatmap: heatCells(30),
      trends: {},
      baseline: [],
      target_date: TODAY,
      norm_days: 21,
      analyzed_dates: [TODAY],
    },
  },
  get_app_categories: {
    value: {
      categories: { coding: ['Fernterm', ['Code', 'code-oss']], communication: ['Harbor Chat'], media: ['Lumen Browser'] },
      non_work_categories: ['media'],
    },
  },
  top_entities_for_range: { value: entities.map((e) => ({ name: e.canonical_name, entity_type: e.entity_type, count: e.sources_count })) },
  get_coaching_output: {
    value: 'Keep the **9–11** block free of chat: it carried most of your deep work.\n\n- Batch replies after lunch.',
  },
  get_period_insight: { value: 'Focus grew through the week: the **morning** blocks got longer.' },
  get_mcp_status: { value: mcp },
  daily_image_get: { value: { date: TODAY, image_path: '/data/daily_images/today.png', generated_at: 1, status: 'ok' } },
  daily_image_read_png: { value: PNG_B64 },
  list_expansion_dates: {
    value: [
      { date: TODAY, episode_count: 2 },
      { date: addDays(TODAY, -1), episode_count: 4 },
      { date: addDays(TODAY, -40), episode_count: 1 },
    ],
  },
  load_day_expansions: { value: day },
  entity_mentions: {
    value: [{ date: TODAY, hour: 9, anchor_rank: 1, title: 'Moving the Orchard API billing client', note: 'the billing service' }],
  },
  get_entity_profile: {
    value: {
      ...entities[0],
      aliases: ['orchard', 'orchard-api', 'billing service'],
      definition: entities[0].brief_def,
      key_facts: [
        {
          text: 'Moved to gRPC in March, with grpc-gateway-configuration.yaml kept for the legacy routes.',
          source: { date: TODAY, hour: 9, anchor_rank: 1 },
        },
        { text: 'Owned by the payments team.', source: null },
      ],
      related: [{ name: 'Quillpad', note: 'design notes live there' }],
      open_questions: [{ text: LONG_QUESTION, resolved: false }],
      contradictions: null,
      sources: [
        {
          date: TODAY,
          hour: 9,
          anchor_rank: 1,
          title: 'Moving the Orchard API billing client',
          note: 'the billing service',
          kind: 'screen',
          audio_source_id: null,
        },
      ],
    },
  },
  get_hotkeys: { value: { notice: 'CmdOrCtrl+Shift+N', surface: 'CmdOrCtrl+Shift+S' } },
  get_notice_settings: { value: { known_only: false, types_filter: ['tool', 'project'], look_auto_refresh: true, look_refresh_secs: 5 } },
  get_surface_settings: {
    value: {
      enabled: true,
      min_interval_secs: 1,
      dedup_window_secs: 600,
      max_per_minute: 100,
      confidence_threshold: 0.3,
      types_filter: [],
      audio_enabled: true,
      audio_source: 'both',
      known_only: true,
    },
  },
  transcriber_is_activated: { value: true },
  transcriber_list_input_devices: { value: ['Built-in Audio Analog Stereo', 'USB Headset with a rather long product name'] },
  transcriber_get_input_device: { value: null },
  transcriber_get_language: { value: 'en' },
  voice_note_list: {
    value: [
      note(1, 'Migration stand-up'),
      note(2, null, {
        original_filename: 'idea-rate-limits-for-the-public-client-recorded-on-the-train.m4a',
        process_status: 'error',
        process_error: 'The recording could not be decoded: unsupported sample format',
      }),
    ],
  },
  voice_note_recording_available: { value: true },
  voice_note_get_language: { value: 'auto' },
  voice_inbox_get_settings: {
    value: {
      enabled: true,
      configured: true,
      path: '/home/alexandra/Sync/ORVO Voice Inbox',
      folder_name: 'ORVO Voice Inbox',
      interval_secs: 900,
    },
  },
  voice_inbox_get_status: {
    value: {
      syncing: false,
      folder_name: 'ORVO Voice Inbox',
      last_scan_unix: now - 300,
      error: null,
      added: 0,
      downloading: false,
      rejected: null,
    },
  },
  get_nudge_settings: {
    value: { enabled: true, sensitivity: 'normal', tone: 'supportive', ignore_apps: ['Fernterm'], sync_with_pomodoro: false },
  },
  get_auto_goal_check: { value: true },
  get_recording_start_settings: { value: { mode: 'remind', remind_after_min: 15 } },
  get_privacy_mode: { value: 'blacklist' },
  get_blocked_apps: { value: [{ type: 'WmClass', value: 'harbor-chat' }] },
  get_allowed_apps: { value: [] },
  list_installed_apps: {
    value: ['Fernterm', 'Harbor Chat', 'Lumen Browser', 'Quillpad'].map((n) => ({
      id: { type: 'WmClass', value: n.toLowerCase().replace(/\s+/g, '-') },
      display_name: n,
      icon_data: ICON,
      aliases: [],
    })),
  },
  get_llm_settings: { value: { api_url: '', model: '', api_key: '', api_key_set: false, byok_enabled: false } },
};
