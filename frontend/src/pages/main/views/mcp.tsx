import type { ViewProps } from './types';

export default function McpView(_props: ViewProps) {
  return (
    <section class="view" data-testid="view-mcp">
      <h2>MCP</h2>
    </section>
  );
}
