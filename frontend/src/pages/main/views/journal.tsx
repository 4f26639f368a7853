import type { ViewProps } from './types';

export default function JournalView(_props: ViewProps) {
  return (
    <section class="view" data-testid="view-context_memory">
      <h2>Journal</h2>
    </section>
  );
}
