// One component per view id; each view owns its file.
import type { FunctionComponent } from 'preact';
import type { ViewId } from '../nav';
import type { ViewProps } from './types';
import DashboardView from './dashboard';
import HistoryView from './history';
import AnalyticsView from './analytics';
import GoalsView from './goals';
import JournalView from './journal';
import MemoryGraphView from './memory-graph';
import McpView from './mcp';
import AssistantView from './assistant';
import VoiceNotesView from './voice-notes';
import SettingsView from './settings';

export const VIEW_COMPONENTS: Record<ViewId, FunctionComponent<ViewProps>> = {
  dashboard: DashboardView,
  history: HistoryView,
  pro_analytics: AnalyticsView,
  goals: GoalsView,
  context_memory: JournalView,
  knowledge: MemoryGraphView,
  mcp: McpView,
  assistant: AssistantView,
  voice_notes: VoiceNotesView,
  settings: SettingsView,
};
