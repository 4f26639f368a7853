import type { ViewProps } from './types';

export default function GoalsView(_props: ViewProps) {
  return (
    <section class="view" data-testid="view-goals">
      <h2>Goals</h2>
    </section>
  );
}
