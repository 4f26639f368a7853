import type { ViewProps } from './types';

export default function HistoryView(_props: ViewProps) {
  return (
    <section class="view" data-testid="view-history">
      <h2>History</h2>
    </section>
  );
}
