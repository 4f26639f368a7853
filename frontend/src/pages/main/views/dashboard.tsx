import type { ViewProps } from './types';

export default function DashboardView(_props: ViewProps) {
  return (
    <section class="view" data-testid="view-dashboard">
      <h2>Dashboard</h2>
    </section>
  );
}
