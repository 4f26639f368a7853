import type { ViewProps } from './types';

export default function AnalyticsView(_props: ViewProps) {
  return (
    <section class="view" data-testid="view-pro_analytics">
      <h2>Analytics</h2>
    </section>
  );
}
