// The MCP server's state with start and stop.
import { useState } from 'preact/hooks';
import { call } from '../../../../shared/bridge';
import type { McpStatus } from '../../../../shared/records';
import { Card } from '../../kit/card';
import { Section } from '../../kit/section';
import { navigate } from '../../nav';
import { useAction, useCommand } from '../../use-command';

export function McpCard() {
  const st = useCommand('get_mcp_status', {}, []);
  const [status, setStatus] = useState<McpStatus | undefined>(undefined);
  const { busy, error, run } = useAction();
  const cur = status ?? st.data;
  const act = (cmd: 'start_mcp_server' | 'stop_mcp_server') =>
    run(async () => {
      const s = await call(cmd);
      if (s) setStatus(s);
      else st.reload();
    });
  const details = (
    <button type="button" class="link" onClick={() => navigate('mcp')}>
      Details
    </button>
  );
  return (
    <Card title="MCP server" testid="mcp-card" action={details}>
      <Section state={{ ...st, data: cur, error: status ? null : st.error }} empty="MCP status unavailable">
        {(d) => (
          <div class="mcp">
            <p>
              <span class={'dot ' + (d.running ? 'on' : 'off')} aria-hidden="true" /> {d.running ? 'Running' : 'Stopped'}
              {d.running && d.endpoint && <code class="small"> {d.endpoint}</code>}
            </p>
            {d.last_error && <p class="error">{d.last_error}</p>}
            <button
              type="button"
              class={d.running ? '' : 'primary'}
              disabled={busy}
              onClick={() => void act(d.running ? 'stop_mcp_server' : 'start_mcp_server')}
            >
              {d.running ? 'Stop' : 'Start'}
            </button>
          </div>
        )}
      </Section>
      {error && <p class="error">{error}</p>}
    </Card>
  );
}
