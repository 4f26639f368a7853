// The day's most used applications with their icons and time.
import type { DailyMetrics } from '../../../../shared/records';
import { AppIcon } from '../../kit/app-icon';
import { Card } from '../../kit/card';
import { duration } from '../../stats';

export function TopAppsCard({
  metrics,
  isToday,
  loading,
  error,
}: {
  metrics: DailyMetrics | null;
  isToday: boolean;
  loading: boolean;
  error: string | null;
}) {
  const apps = (metrics?.top_apps ?? [])
    .map(([app, sec]) => ({ app, sec }))
    .filter((a) => a.app)
    .sort((a, b) => b.sec - a.sec)
    .slice(0, 6);
  const max = Math.max(1, ...apps.map((a) => a.sec));
  return (
    <Card title={isToday ? 'Top Apps Today' : 'Top Apps'} testid="top-apps">
      {error ? (
        <p class="error">{error}</p>
      ) : loading && !metrics ? (
        <div class="muted">Loading…</div>
      ) : apps.length === 0 ? (
        <p class="empty">No app time recorded yet</p>
      ) : (
        <ul class="apps">
          {apps.map((a) => (
            <li>
              <AppIcon app={a.app} />
              <span class="app-name" title={a.app}>
                {a.app}
              </span>
              <span class="bar-track">
                <span class="bar-fill" style={{ width: `${(a.sec * 100) / max}%` }} />
              </span>
              <span class="muted small">{duration(a.sec)}</span>
            </li>
          ))}
        </ul>
      )}
    </Card>
  );
}
