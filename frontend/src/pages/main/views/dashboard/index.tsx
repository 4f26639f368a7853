// The day at a glance: focus score, activity timeline with anchors and failed hours, summary, top
// applications, goals, entities, recent records, sparklines, the MCP card and the image of the day.
import { useState } from 'preact/hooks';
import { localDay } from '../../../../shared/dates';
import { DayNav } from '../../kit/day-nav';
import { useCommand } from '../../use-command';
import { MissingModelLine } from '../../parts/local-models';
import type { ViewProps } from '../types';
import { DailyImageCard } from './daily-image-card';
import { EntitiesCard } from './entities-card';
import { FocusCard } from './focus-card';
import { GoalsCard } from './goals-card';
import { McpCard } from './mcp-card';
import { RecentRecordsCard } from './recent-records-card';
import { SparklinesCard } from './sparklines-card';
import { SummaryCard } from './summary-card';
import { TimelineCard } from './timeline-card';
import { TopAppsCard } from './top-apps-card';
import '../day-views.css';

function greeting(now = new Date()): string {
  const h = now.getHours();
  return h < 5 ? 'Good evening' : h < 12 ? 'Good morning' : h < 18 ? 'Good afternoon' : 'Good evening';
}

/// The readers of one day that several cards share.
function useDay(day: string) {
  const analytics = useCommand('get_daily_analytics', { date: day }, [day]);
  const anchors = useCommand('get_hourly_anchors', { date: day }, [day]);
  const problems = useCommand('get_hourly_problems', { date: day }, [day]);
  const summary = useCommand('get_daily_summary', { date: day }, [day]);
  return { analytics, anchors, problems, summary, metrics: analytics.data?.metrics ?? null };
}

export default function DashboardView(_props: ViewProps) {
  const today = localDay();
  const [day, setDay] = useState(today);
  const isToday = day === today;
  const d = useDay(day);
  const profile = useCommand('get_user_profile', {}, []);
  const name = (profile.data?.name ?? '').trim();
  return (
    <section class="view dashboard" data-testid="view-dashboard">
      <header class="view-head">
        <div>
          <h2>{name ? `${greeting()}, ${name}` : 'Dashboard'}</h2>
          <p class="muted">{isToday ? 'Your day at a glance' : 'A look back at a past day'}</p>
        </div>
        <DayNav day={day} onChange={setDay} />
      </header>
      <MissingModelLine id="embedding" />
      <div class="dash-grid">
        <FocusCard metrics={d.metrics} loading={d.analytics.loading} error={d.analytics.error} />
        <SparklinesCard day={day} />
        <TopAppsCard metrics={d.metrics} isToday={isToday} loading={d.analytics.loading} error={d.analytics.error} />
        <TimelineCard day={day} anchors={d.anchors} problems={d.problems} />
        <SummaryCard st={d.summary} />
        <GoalsCard day={day} isToday={isToday} />
        <DailyImageCard day={day} metrics={d.metrics} archetype={d.summary.data?.archetype?.title ?? ''} />
        <EntitiesCard day={day} />
        <McpCard />
        <RecentRecordsCard />
      </div>
    </section>
  );
}
