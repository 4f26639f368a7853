import type { ViewProps } from './types';

export default function MemoryGraphView(_props: ViewProps) {
  return (
    <section class="view" data-testid="view-knowledge">
      <h2>Memory graph</h2>
    </section>
  );
}
