// The local MCP server: state, switch, port, writes, token and client configuration.
import { useEffect, useState } from 'preact/hooks';
import { call } from '../../../shared/bridge';
import { dayAndTime } from '../../../shared/dates';
import type { McpStatus } from '../../../shared/records';
import { copyText } from '../toast';
import { useAction, useCommand } from '../use-command';
import type { ViewProps } from './types';
import { useDoneLabel } from './memory-common';
import '../kit/kit.css';
import './mcp.css';

export const DEFAULT_ENDPOINT = 'http://127.0.0.1:8787/mcp';
export const WRITES_ON = 'Agents may add and remove facts and links, set definitions, add aliases and delete entities.';
export const PORT_ERROR = 'Port must be an integer in the range 1024..65535.';

/// The port as typed, or null when it is not a whole number from 1024 to 65535.
export function parsePort(text: string): number | null {
  const t = text.trim();
  if (!/^\d{1,5}$/.test(t)) return null;
  const n = Number(t);
  return n >= 1024 && n <= 65535 ? n : null;
}

const tomlString = (s: string) => '"' + s.replace(/\\/g, '\\\\').replace(/"/g, '\\"') + '"';

/// The block an agent's configuration file takes to reach this server.
export function clientConfig(endpoint: string): string {
  return ['[mcp_servers.orvo_ai]', `url = ${tomlString(endpoint)}`, 'bearer_token_env_var = "ORVO_AI_MCP_TOKEN"', 'enabled = true'].join(
    '\n',
  );
}

function CopyButton(props: { label: string; done: string; text: () => string; disabled?: boolean; onCopied?: () => void; testid: string }) {
  const [done, flash] = useDoneLabel(1400);
  return (
    <button
      data-testid={props.testid}
      disabled={props.disabled}
      onClick={async () => {
        if (await copyText(props.text())) {
          flash();
          props.onCopied?.();
        }
      }}
    >
      {done ? props.done : props.label}
    </button>
  );
}

const masked = (token: string) => (token.length > 4 ? '•'.repeat(12) + token.slice(-4) : '•'.repeat(token.length));

export default function McpView(_props: ViewProps) {
  const loaded = useCommand('get_mcp_status', {}, []);
  const [status, setStatus] = useState<McpStatus | null>(null);
  const [portText, setPortText] = useState('8787');
  const [portError, setPortError] = useState<string | null>(null);
  const act = useAction();
  const { busy, error } = act;
  const [reveal, setReveal] = useState(false);
  const [confirmRegen, setConfirmRegen] = useState(false);

  const apply = (s: McpStatus | undefined) => {
    if (!s) return;
    setStatus(s);
    setPortText(String(s.port));
  };
  useEffect(() => apply(loaded.data), [loaded.data]);

  const run = (f: () => Promise<McpStatus | undefined>) => act.run(async () => apply(await f()));

  const running = !!status?.running;
  const endpoint = status?.endpoint || DEFAULT_ENDPOINT;
  const token = status?.token ?? '';
  const tools = status?.tools ?? [];

  const savePort = () => {
    const port = parsePort(portText);
    if (port === null) return setPortError(PORT_ERROR);
    setPortError(null);
    if (port === status?.port) return;
    void run(() => call('set_mcp_port', { port }));
  };

  return (
    <section class="view mcp-view" data-testid="view-mcp">
      <h2>MCP</h2>
      <p class="muted">Let your coding agents read your memory through a local MCP server.</p>
      {loaded.error && <p class="error">{loaded.error}</p>}
      <div class="side-layout">
        <div class="card mcp-card">
          <div class="row">
            <label class="switch">
              <input
                type="checkbox"
                role="switch"
                data-testid="mcp-switch"
                checked={running}
                disabled={busy || loaded.loading}
                onChange={() => void run(() => call(running ? 'stop_mcp_server' : 'start_mcp_server'))}
              />
              <span>{running ? 'Server running' : 'Server stopped'}</span>
            </label>
            <span class={`dot ${running ? 'on' : 'off'}`} aria-hidden="true" />
          </div>
          {status?.last_error && (
            <p class="error" data-testid="mcp-last-error">
              {status.last_error}
            </p>
          )}
          {error && (
            <p class="error" role="alert">
              {error}
            </p>
          )}

          <div class="field">
            <span class="field-label">Endpoint</span>
            <code data-testid="mcp-endpoint">{endpoint}</code>
            <CopyButton testid="copy-endpoint" label="Copy" done="Copied" text={() => endpoint} />
          </div>

          <div class="field">
            <label class="field-label" for="mcp-port">
              Port
            </label>
            <input
              id="mcp-port"
              type="text"
              inputMode="numeric"
              data-testid="mcp-port"
              value={portText}
              disabled={running || busy}
              title={running ? 'Stop the server to change the port' : undefined}
              onInput={(e) => {
                setPortText((e.target as HTMLInputElement).value);
                setPortError(null);
              }}
              onKeyDown={(e) => e.key === 'Enter' && savePort()}
            />
            <button data-testid="save-port" disabled={running || busy} onClick={savePort}>
              Save port
            </button>
            {running && <span class="muted">Stop the server to change the port.</span>}
          </div>
          {portError && (
            <p class="error" role="alert" data-testid="port-error">
              {portError}
            </p>
          )}

          <div class="field">
            <span class="field-label">Token</span>
            <code data-testid="mcp-token">{token ? (reveal ? token : masked(token)) : '—'}</code>
            <button disabled={!token} onClick={() => setReveal((r) => !r)}>
              {reveal ? 'Hide' : 'Show'}
            </button>
            <CopyButton
              testid="copy-token"
              label="Copy token"
              done="Token copied"
              disabled={!token}
              text={() => token}
              onCopied={() => void call('mark_mcp_token_copied').catch(() => {})}
            />
          </div>
          <div class="field">
            <span class="field-label" />
            {!confirmRegen ? (
              <button data-testid="regen-token" disabled={busy} onClick={() => setConfirmRegen(true)}>
                Generate new MCP token
              </button>
            ) : (
              <span class="confirm" data-testid="regen-confirm">
                <span>Clients with the old token stop working{running ? ' and the server stops' : ''}.</span>
                <button
                  class="danger"
                  data-testid="regen-token-confirm"
                  disabled={busy}
                  onClick={() => {
                    setConfirmRegen(false);
                    void run(() => call('regenerate_mcp_token'));
                  }}
                >
                  Generate new token
                </button>
                <button onClick={() => setConfirmRegen(false)}>Cancel</button>
              </span>
            )}
          </div>
          {!!status?.refused_requests && (
            <p class="muted" data-testid="mcp-refused">
              {status.refused_requests === 1 ? '1 request' : `${status.refused_requests} requests`} refused for a missing or wrong token
              {status.last_refused_at ? `, the last on ${dayAndTime(status.last_refused_at)}` : ''}. A client may still have an old token.
            </p>
          )}

          <div class="field writes">
            <label class="switch">
              <input
                type="checkbox"
                role="switch"
                data-testid="mcp-writes"
                checked={!!status?.writes_enabled}
                disabled={busy || !status}
                onChange={(e) => void run(() => call('set_mcp_writes_enabled', { enabled: (e.target as HTMLInputElement).checked }))}
              />
              <span>Memory-graph writes enabled</span>
            </label>
            <span class="muted">{status?.writes_enabled ? WRITES_ON : 'Read-only: agents can only read your memory.'}</span>
          </div>
        </div>

        <div>
          <div class="card">
            <h3>Client configuration</h3>
            <p class="muted">Add this to your agent's configuration and put the token in the ORVO_AI_MCP_TOKEN environment variable.</p>
            <pre class="config" data-testid="mcp-config">
              {clientConfig(endpoint)}
            </pre>
            <CopyButton testid="copy-config" label="Copy config" done="Config copied" text={() => clientConfig(endpoint)} />
          </div>

          <div class="card">
            <h3>Tools</h3>
            {tools.length === 0 ? (
              <p class="empty">{loaded.loading ? 'Loading…' : 'No tools reported yet'}</p>
            ) : (
              <ul class="tools" data-testid="mcp-tools">
                {tools.map((t) => (
                  <li key={t.name}>
                    <code>{t.name}</code>
                    <span class="muted">{t.description}</span>
                  </li>
                ))}
              </ul>
            )}
          </div>
        </div>
      </div>
    </section>
  );
}
