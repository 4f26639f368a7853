// A client of the local MCP server on the TypeScript SDK (Streamable HTTP), driven by the C++
// test: node sdk-client.mjs URL TOKEN CALLS, where CALLS is a JSON list of [tool, arguments].
// It writes one JSON line per step to standard output; at {"step":"await"} it waits for a line
// on standard input (the test stops and starts the server, or floods it, meanwhile), then goes on
// with the same session.
import { createInterface } from 'node:readline';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StreamableHTTPClientTransport } from '@modelcontextprotocol/sdk/client/streamableHttp.js';

const [url, token, callsJson] = process.argv.slice(2);
const say = (o) => process.stdout.write(JSON.stringify(o) + '\n');
const lines = createInterface({ input: process.stdin })[Symbol.asyncIterator]();
const resume = async (what) => {
  say({ step: 'await', what });
  await lines.next();
};

const transport = new StreamableHTTPClientTransport(new URL(url), {
  requestInit: { headers: { Authorization: `Bearer ${token}` } },
});
const client = new Client({ name: 'orvo-sdk-test', version: '1.0.0' });

// The compact text of a tool's structured result, or its error text.
async function call(name, args) {
  const r = await client.callTool({ name, arguments: args });
  return { tool: name, isError: r.isError === true, text: r.isError ? r.content?.[0]?.text : JSON.stringify(r.structuredContent) };
}

try {
  await client.connect(transport);
  const session = transport.sessionId;
  say({ step: 'connected', session });
  say({ step: 'tools', count: (await client.listTools()).tools.length });
  for (const [name, args] of JSON.parse(callsJson)) say({ step: 'call', ...(await call(name, args)) });

  await resume('restart');
  say({ step: 'after-restart', session: transport.sessionId === session, ...(await call('list_dates', {})) });
  await resume('burst');
  say({ step: 'after-burst', ...(await call('get_recent_context', { limit: 1 })) });
  say({ step: 'failing-tool', ...(await call('get_episode', { date: '2001-01-01', hour: 1, anchor_rank: 1 })) });

  await transport.terminateSession();
  say({ step: 'terminated', session: transport.sessionId ?? null });
  await client.close();
} catch (e) {
  say({ step: 'error', message: String(e?.message ?? e) });
  process.exitCode = 1;
}
process.exit();
