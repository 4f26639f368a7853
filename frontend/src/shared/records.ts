// The core's JSON records as the pages receive and send them: command replies and the record
// arguments of the command table. The table's "reply" column names these types, and the generated
// command wrappers import them, so every call() reply is typed. Members mirror the core's records
// (snake_case, an absent optional value written as null unless noted).

// ---- account, permissions, shell ----

export interface UserInfo {
  id: string;
  email: string;
  name: string | null;
  picture_url: string | null;
  created_at: string | null;
  /// Seconds the access token has left; left out when unknown.
  expires_in?: number;
}

export interface PermissionStatus {
  accessibility: boolean;
  screen_recording: boolean;
}

// ---- capture, records, applications ----

export type CaptureMode = 'active_window' | 'full_screen';
export type PrivacyMode = 'blacklist' | 'whitelist';

export interface CaptureStatus {
  capture_mode: CaptureMode;
  data_dir: string;
  /** While running: why records do not save ("Not saving: the disk is full"). */
  failing: string | null;
  interval_secs: number;
  max_storage_gb: number;
  ocr_binary: string;
  /** While running: why nothing is captured now ("Paused while the display sleeps"). */
  paused: string | null;
  running: boolean;
}

export interface OcrBlock {
  text: string;
  bbox: [number, number, number, number];
}

export interface OcrRecord {
  timestamp: number;
  /// Local "YYYY-MM-DDTHH:MM:SS".
  datetime: string;
  app: string;
  window_title: string;
  /// Where the screenshot was written; the capture loop removes most files after recognition.
  screenshot_path: string;
  ocr_text: string;
  ocr_blocks: OcrBlock[];
  screen_hash: number;
}

export interface OcrSearchHit {
  timestamp: number;
  datetime: string;
  app: string;
  window_title: string;
  screenshot_path: string | null;
  ocr_text: string | null;
  snippet: string;
  rank: number | null;
}

export interface CurrentSession {
  app: string;
  window_title: string;
  duration_secs: number;
  started_at: string;
}

/// {no_target: true}, {unchanged: true}, or the new text with `unchanged` false.
export interface LookFrame {
  no_target?: boolean;
  unchanged?: boolean;
  ocr_text?: string;
}
export interface OverlayCapture {
  ocr_text: string;
}

export interface AppIdentifier {
  type: 'BundleId' | 'ExecutableName' | 'WmClass' | 'DesktopFileId';
  value: string;
}

export interface InstalledApp {
  id: AppIdentifier;
  display_name: string;
  /// "data:image/png;base64,…"
  icon_data: string | null;
  aliases: string[];
}

/// One application of a category: its name, or alternative names of the same application.
export type AppEntry = string | string[];
export interface AppCategoriesConfig {
  categories: Record<string, AppEntry[]>;
  non_work_categories: string[];
}

// ---- settings ----

/// A damaged settings file was repaired: the members reset to their defaults, whether a privacy
/// member was among them (capture waits until the user has seen it), where the file as it was is kept.
export interface SettingsRepair {
  reset: string[];
  privacy: boolean;
  saved_as: string;
}

export interface PomodoroSettings {
  focus_minutes: number;
  short_break_minutes: number;
  long_break_minutes: number;
  rounds_before_long_break: number;
  sound_enabled: boolean;
  notifications_enabled: boolean;
  dnd_focus_enabled: boolean;
  sync_with_ocr: boolean;
}

export interface NoticeSettings {
  known_only: boolean;
  types_filter: string[];
  look_auto_refresh: boolean;
  look_refresh_secs: number;
}

export type NudgeSensitivity = 'relaxed' | 'normal' | 'strict';
export type NudgeTone = 'supportive' | 'neutral' | 'direct';

export interface NudgeSettings {
  enabled: boolean;
  sensitivity: NudgeSensitivity;
  tone: NudgeTone;
  ignore_apps: string[];
  sync_with_pomodoro: boolean;
}

export type RecordingStartMode = 'manual' | 'auto' | 'remind';

export interface RecordingStartSettings {
  mode: RecordingStartMode;
  remind_after_min: number | null;
}

export interface OnboardingState {
  tour_completed: boolean;
  dismissed: boolean;
  checklist: Record<string, boolean>;
}

export interface UserProfile {
  created_at: number | null;
  updated_at: number | null;
  setup_dismissed: boolean;
  name: string | null;
  role: string | null;
  company_type: string | null;
  main_tasks: string[] | null;
  work_context: string | null;
  work_hours_start: number | null;
  work_hours_end: number | null;
  focus_goal: string | null;
  about: string | null;
}

export interface LlmSettingsView {
  api_url: string;
  model: string;
  /// Masked: bullets and at most the last four characters.
  api_key: string;
  api_key_set: boolean;
  byok_enabled: boolean;
}

export interface KeyCheck {
  ok: boolean;
  /// "invalid_key", "url_required", "url_invalid", "url_insecure", "endpoint_missing", "unreachable"
  /// or "http_{status}".
  error: string | null;
  model_count: number | null;
}

/// Shortcut per kind ("notice", "surface", …).
export type Hotkeys = Record<string, string>;

export interface SurfaceSettings {
  enabled: boolean;
  min_interval_secs: number;
  dedup_window_secs: number;
  max_per_minute: number;
  confidence_threshold: number;
  types_filter: string[];
  audio_enabled: boolean;
  /// "remote", "you" or "both".
  audio_source: string;
  known_only: boolean;
}

export interface Rect {
  x: number;
  y: number;
  width: number;
  height: number;
}

// ---- day analytics ----

export interface ResearchLoop {
  start: string;
  duration_min: number;
}

export interface DailyMetrics {
  date: string;
  total_sec: number;
  total_blocks: number;
  total_clusters: number;
  app_switches: number;
  switches_per_hour: number;
  estimated_lost_min: number;
  deep_work_count: number;
  deep_work_total_min: number;
  fragmentation_pct: number;
  avg_block_min: number;
  /// Seconds per category.
  cat_time: Record<string, number>;
  /// [application, seconds], most used first.
  top_apps: [string, number][];
  research_loop: ResearchLoop | null;
}

export interface ActivityBlock {
  id: number;
  date: string;
  start_time: string;
  end_time: string;
  app: string;
  app_category: string;
  duration_sec: number;
  keywords: string[];
  centroid: number[];
  topic_consistency: number;
  cluster_id: number | null;
  cluster_label: string | null;
  typing_ratio: number;
  browser_class: string;
}

export interface TopicCluster {
  id: number;
  date: string;
  label: string;
  block_ids: number[];
  total_sec: number;
  apps: string[];
  centroid: number[];
}

export interface DeepWorkSession {
  cluster_id: number;
  label: string;
  start_time: string;
  end_time: string;
  duration_min: number;
  app: string;
  score: number;
  topic_consistency: number;
  duration_bonus: number;
  continuity: number;
  keywords: string[];
}

export interface DailyAnalytics {
  metrics: DailyMetrics;
  clusters: TopicCluster[];
  blocks: ActivityBlock[];
  deep_work: DeepWorkSession[];
}

export interface MetricsRangeItem {
  date: string;
  is_valid: boolean;
  deep_work_total_min: number;
  switches_per_hour: number;
  fragmentation_pct: number;
}

export interface HistoricalDay {
  date: string;
  /// Null for a day without metrics.
  data: DailyMetrics | null;
}

export interface HeatmapCell {
  date: string;
  hour: number;
  total_sec: number;
  engaged_sec: number;
  deep_sec: number;
  block_count: number;
}

export interface WorkProfileSummary {
  /// "universal", "creator", "researcher" or "communicator".
  work_type: string;
  days_count: number;
  avg_engaged_pct: number;
  peak_hours: number[];
  avg_deep_work_sessions: number;
  avg_deep_work_min: number;
  avg_switches_per_hour: number;
  avg_cat_pct: Record<string, number>;
}

export interface TrendPoint {
  date: string;
  value: number;
}
export interface MetricTrend {
  direction: string;
  slope_per_day: number;
  points: TrendPoint[];
}
export interface MetricDiff {
  label: string;
  today_val: number;
  norm_val: number;
  diff: number;
  direction: string;
  unit: string;
}

export interface ProfileData {
  work_profile: WorkProfileSummary;
  heatmap: HeatmapCell[];
  trends: Record<string, MetricTrend>;
  baseline: MetricDiff[];
  target_date: string;
  norm_days: number;
  analyzed_dates: string[];
}

export interface HourlyAnchor {
  id: number;
  date: string;
  hour: number;
  rank: number;
  activity_label: string;
  activity_summary: string;
  duration_min: number;
  first_seen_ts: number;
  last_seen_ts: number;
  top_app: string;
  top_app_category: string;
  top_apps: string[];
  source_cluster_ids: number[];
}

export type SlotStatus = 'ok' | 'no_llm' | 'error' | 'empty' | 'sparse';

export interface HourlySlot {
  date: string;
  hour: number;
  status: SlotStatus;
  n_records: number;
  k: number | null;
  silhouette: number | null;
  gap_cap_sec: number | null;
  active_min: number;
  anchors: HourlyAnchor[];
}

export interface HourlyProblem {
  hour: number;
  kind: 'error' | 'missing';
  attempts: number;
  retryable: boolean;
  next_attempt_ts: number | null;
  reason?: string | null;
}

export interface Archetype {
  title: string;
  tags: string[];
  description: string;
}

export interface StoredDailySummary {
  bullets: string[];
  archetype: Archetype | null;
  computed_at: number;
  main_insight: string | null;
  main_open_question: string | null;
}

export interface DailyImageInfo {
  date: string;
  /// Empty for an image recorded as lost.
  image_path: string;
  generated_at: number;
  /// "ok", or "lost" for one the backend made but that could not be fetched.
  status: string;
}

// ---- goals ----

export interface GoalAnalysis {
  status: string;
  total_min?: number;
  how_it_was_approached: string;
  focus_quality?: string;
  insight?: string;
  confidence: string;
  matched_cluster_ids?: number[];
}

export interface GoalItem {
  id: string;
  label: string;
  /// Absent: open; "manually_closed" or an analysis verdict.
  status?: string;
  analysis?: GoalAnalysis;
}

export interface EvidenceRef {
  date: string;
  hour: number;
  anchor_rank: number;
}

export interface GoalSuggestion {
  label: string;
  rationale: string;
  evidence_refs: EvidenceRef[];
}

// ---- journal and entity wiki ----

export interface ExpansionDateCount {
  date: string;
  episode_count: number;
}

export interface ExpansionSearchHit {
  date: string;
  hour: number;
  anchor_rank: number;
  title: string | null;
  /// Match markers ‹b›…‹/b› around the matching words.
  snippet: string;
}

export interface EpisodeEntity {
  name: string;
  note: string | null;
}

export interface OpenQuestion {
  text: string;
  hash: string;
  resolved: boolean;
}

export interface EpisodeView {
  hour: number;
  anchor_rank: number;
  title: string | null;
  gist: string | null;
  what_done: string[];
  entities: EpisodeEntity[];
  open_questions: OpenQuestion[];
  status: string;
  first_seen_ts: number | null;
}

export interface DayPayload {
  date: string;
  episodes: EpisodeView[];
  entity_index: { name: string; count: number }[];
  total_open_questions: number;
  total_resolved_questions: number;
}

export interface EntityMentionItem {
  date: string;
  hour: number;
  anchor_rank: number;
  title: string | null;
  note: string | null;
}

export interface EntitySummary {
  canonical_name: string;
  entity_type: string;
  sources_count: number;
  last_updated: number;
  brief_def: string;
}

export interface TopEntity {
  name: string;
  entity_type: string;
  count: number;
}

export interface EntitySourceRef {
  date: string;
  hour: number;
  anchor_rank: number;
  title: string | null;
  note: string | null;
  /// "screen" or "audio".
  kind: string;
  audio_source_id: number | null;
}

export interface EntityProfile {
  canonical_name: string;
  entity_type: string;
  sources_count: number;
  last_updated: number;
  aliases: string[];
  definition: string;
  key_facts: { text: string; source: EvidenceRef | null }[];
  related: { name: string; note: string }[];
  open_questions: { text: string; resolved: boolean }[];
  /// The kept ones, a blank line between each.
  contradictions: string | null;
  sources: EntitySourceRef[];
}

export interface WikiExportResult {
  target_dir: string;
  entities_written: number;
  types_indexed: number;
}

/// What the entity wiki knows about a name; a lookup that found nothing has `found` alone.
export interface EntityMatch {
  found: boolean;
  canonical_name?: string;
  entity_type?: string;
  sources_count?: number;
  last_updated_unix?: number;
  definition?: string;
  key_facts_json?: string;
  related_json?: string;
  aliases?: string[];
  approximate?: boolean;
}

export interface LocalEntity {
  name: string;
  type: string;
  match: EntityMatch;
}

// ---- MCP server ----

export interface McpStatus {
  running: boolean;
  endpoint: string;
  port: number;
  token: string;
  last_error: string | null;
  tools: McpToolInfo[];
  ever_enabled: boolean;
  writes_enabled: boolean;
  /// Requests refused for a missing or wrong token since the app started, and the last one's time
  /// (Unix seconds).
  refused_requests: number;
  last_refused_at: number | null;
}

export interface McpToolInfo {
  name: string;
  description: string;
}

// ---- voice notes ----

export interface EntityRef {
  name: string;
  note: string | null;
}

export interface EntityBrief {
  name: string;
  definition: string;
  key_facts: string[];
  open_questions: string[];
}

export interface Enrichment {
  /// "ok" or "skipped".
  status: string;
  briefs: EntityBrief[];
  plan: string[];
  generated_at: number;
}

export interface AudioNote {
  id: number;
  captured_at: number;
  /// "recording", "import" or "inbox".
  origin: string;
  original_filename: string | null;
  audio_status: string;
  duration_ms: number | null;
  transcript: string | null;
  title: string | null;
  gist: string | null;
  entities: EntityRef[];
  tasks: string[];
  enrichment: Enrichment | null;
  /// "pending", "transcribing", "transcribed", "meaningless", "ok" or "error".
  process_status: string;
  process_error: string | null;
  created_at: number;
}

export interface ImportResult {
  /// "imported", "duplicate" or a failure.
  status: string;
  id: number | null;
  filename: string | null;
  reason: string | null;
}

export interface InboxStatus {
  syncing: boolean;
  folder_name: string | null;
  last_scan_unix: number | null;
  /// "folder_missing", "folder_unreadable" or another failure.
  error: string | null;
  added: number;
  downloading: boolean;
  /// "too_large", "unsupported" or "error" until dismissed.
  rejected: string | null;
}

export interface InboxConfigStatus {
  enabled: boolean;
  configured: boolean;
  path: string | null;
  folder_name: string | null;
  interval_secs: number;
}

/// Order of the entity list: most recently updated, or most sources first.
export type SortOrder = 'recent' | 'popular';

/// One local model: where its files go by hand, and why the app cannot fetch it (not_configured).
export type ModelState = 'present' | 'downloading' | 'missing';

export interface ModelStatus {
  id: 'embedding' | 'entity' | 'speech';
  state: ModelState;
  folder: string;
  files: string[];
  archive: string;
  not_configured: string | null;
}

export interface LocalModels {
  models: ModelStatus[];
  setup_skipped: boolean;
}
