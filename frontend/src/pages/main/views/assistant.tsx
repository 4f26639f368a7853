import type { ViewProps } from './types';

export default function AssistantView(_props: ViewProps) {
  return (
    <section class="view" data-testid="view-assistant">
      <h2>Assistant</h2>
    </section>
  );
}
