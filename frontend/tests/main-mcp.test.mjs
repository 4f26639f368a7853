import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { calls, open, screenshot, start, stop, until } from './support/harness.mjs';
import { layoutFaults, MIN_TEXT_WIDTH, SIZES } from './support/layout.mjs';

before(start);
after(stop);

const status = (over = {}) => ({
  running: false,
  endpoint: 'http://127.0.0.1:8787/mcp',
  port: 8787,
  token: 'tok-1234567890abcd',
  last_error: null,
  tools: [
    { name: 'search_context_memory', description: 'Full-text search over episodes.' },
    { name: 'get_entity_profile', description: 'Profile of one <b>entity</b>.' },
  ],
  ever_enabled: true,
  writes_enabled: false,
  refused_requests: 0,
  last_refused_at: null,
  ...over,
});

async function openMcp(fixtures, opts = {}) {
  const p = await open('index.html', { width: 1200, height: 800, fixtures, ...opts });
  await p.context().grantPermissions(['clipboard-read', 'clipboard-write']);
  await p.click('.sidebar [data-view="mcp"]');
  await p.waitForSelector('[data-testid="view-mcp"]');
  return p;
}

test('the endpoint shows its default until the status arrives; then tools, masked token and the four-line config', async () => {
  const p = await openMcp({ get_mcp_status: { defer: true } });
  assert.equal(await p.textContent('[data-testid="mcp-endpoint"]'), 'http://127.0.0.1:8787/mcp');
  await until(p, () => window.__bridge.pendingCount('get_mcp_status') >= 1, null, 'status call');
  // The dashboard shown first may have asked too: answer every pending call.
  await p.evaluate(
    (s) => {
      while (window.__bridge.pendingCount('get_mcp_status') > 0) window.__bridge.release('get_mcp_status', s);
    },
    status({ endpoint: 'http://127.0.0.1:9100/mcp', port: 9100 }),
  );
  await p.waitForSelector('text=search_context_memory');
  assert.equal(await p.textContent('[data-testid="mcp-endpoint"]'), 'http://127.0.0.1:9100/mcp');
  assert.equal(await p.inputValue('[data-testid="mcp-port"]'), '9100');
  // Tool descriptions are text, never markup.
  assert.ok((await p.textContent('[data-testid="mcp-tools"]')).includes('Profile of one <b>entity</b>.'));
  assert.ok(!(await p.textContent('[data-testid="mcp-token"]')).includes('tok-1234567890'));
  assert.equal(
    await p.textContent('[data-testid="mcp-config"]'),
    '[mcp_servers.orvo_ai]\nurl = "http://127.0.0.1:9100/mcp"\nbearer_token_env_var = "ORVO_AI_MCP_TOKEN"\nenabled = true',
  );
  await p.closeAll();
});

test('the port accepts only whole numbers 1024..65535 while stopped and is locked while running', async () => {
  const p = await openMcp({
    get_mcp_status: { value: status() },
    set_mcp_port: { value: status({ port: 9000, endpoint: 'http://127.0.0.1:9000/mcp' }) },
    start_mcp_server: { value: status({ running: true, port: 9000, endpoint: 'http://127.0.0.1:9000/mcp' }) },
  });
  await p.waitForSelector('text=search_context_memory');
  for (const bad of ['1023', '65536', '80.5', '-2000', 'abc', '']) {
    await p.fill('[data-testid="mcp-port"]', bad);
    await p.click('[data-testid="save-port"]');
    assert.equal(await p.textContent('[data-testid="port-error"]'), 'Port must be an integer in the range 1024..65535.', bad);
  }
  assert.equal((await calls(p, 'set_mcp_port')).length, 0);
  for (const good of ['1024', '65535']) {
    await p.fill('[data-testid="mcp-port"]', good);
    await p.keyboard.press('Enter');
    await until(p, (n) => window.__bridge.named('set_mcp_port').length === n, good === '1024' ? 1 : 2, 'port saved');
  }
  assert.deepEqual(
    (await calls(p, 'set_mcp_port')).map((c) => c.args.port),
    [1024, 65535],
  );
  await p.waitForSelector('[data-testid="mcp-endpoint"]:has-text("http://127.0.0.1:9000/mcp")');
  assert.equal(await p.locator('[data-testid="port-error"]').count(), 0);

  await p.click('[data-testid="mcp-switch"]');
  await p.waitForSelector('text=Server running');
  assert.equal((await calls(p, 'start_mcp_server')).length, 1);
  assert.ok(await p.isDisabled('[data-testid="mcp-port"]'));
  assert.ok(await p.isDisabled('[data-testid="save-port"]'));
  await p.closeAll();
});

test('stop, writes switch, token regeneration and copy buttons with their done labels', async () => {
  const p = await openMcp({
    get_mcp_status: { value: status({ running: true }) },
    stop_mcp_server: { value: status({ running: false }) },
    set_mcp_writes_enabled: { value: status({ running: true, writes_enabled: true }) },
    regenerate_mcp_token: { value: status({ token: 'fresh-token-zzzz9999' }) },
  });
  await p.waitForSelector('text=Server running');
  await p.click('[data-testid="mcp-writes"]');
  await p.waitForSelector('text=Agents may add and remove facts and links, set definitions, add aliases and delete entities.');
  assert.deepEqual((await calls(p, 'set_mcp_writes_enabled'))[0].args, { enabled: true });

  await p.click('[data-testid="copy-token"]');
  await p.waitForSelector('[data-testid="copy-token"]:has-text("Token copied")');
  assert.equal(await p.evaluate(() => navigator.clipboard.readText()), 'tok-1234567890abcd');
  await until(p, () => window.__bridge.named('mark_mcp_token_copied').length === 1, null, 'token copy marked');
  await p.click('[data-testid="copy-config"]');
  await p.waitForSelector('[data-testid="copy-config"]:has-text("Config copied")');
  assert.equal((await p.evaluate(() => navigator.clipboard.readText())).split('\n').length, 4);
  await p.click('[data-testid="copy-endpoint"]');
  await p.waitForSelector('[data-testid="copy-endpoint"]:has-text("Copied")');
  assert.equal(await p.evaluate(() => navigator.clipboard.readText()), 'http://127.0.0.1:8787/mcp');
  // Labels fall back after their moment.
  await p.waitForSelector('[data-testid="copy-config"]:has-text("Copy config")');

  // A new token is asked for first: old clients stop working.
  await p.click('[data-testid="regen-token"]');
  assert.match(await p.textContent('[data-testid="regen-confirm"]'), /Clients with the old token stop working and the server stops\./);
  await p.click('[data-testid="regen-confirm"] >> text=Cancel');
  await p.waitForSelector('[data-testid="regen-token"]');
  assert.equal((await calls(p, 'regenerate_mcp_token')).length, 0);
  await p.click('[data-testid="regen-token"]');
  await p.click('[data-testid="regen-token-confirm"]');
  await until(p, () => window.__bridge.named('regenerate_mcp_token').length === 1, null, 'token regenerated');
  await p.click('text=Show');
  await p.waitForSelector('text=fresh-token-zzzz9999');
  await p.click('[data-testid="mcp-switch"]');
  await p.waitForSelector('text=Server stopped');
  assert.ok(!(await p.isDisabled('[data-testid="mcp-port"]')));
  await p.closeAll();
});

test('requests refused for a wrong token show their count and the last time, never a token', async () => {
  const p = await openMcp({ get_mcp_status: { value: status({ running: true }) } });
  await p.waitForSelector('text=Server running');
  assert.equal(await p.locator('[data-testid="mcp-refused"]').count(), 0);
  await p.closeAll();
  const last = Date.UTC(2026, 0, 2, 9, 5) / 1000;
  const q = await openMcp({ get_mcp_status: { value: status({ running: true, refused_requests: 3, last_refused_at: last }) } });
  const line = await (await q.waitForSelector('[data-testid="mcp-refused"]')).textContent();
  assert.match(line, /^3 requests refused for a missing or wrong token, the last on .+\. A client may still have an old token\.$/);
  assert.ok(
    line.includes(await q.evaluate((ts) => new Date(ts * 1000).toLocaleTimeString([], { hour: '2-digit', minute: '2-digit' }), last)),
  );
  assert.ok(!line.includes('tok-'));
  await q.closeAll();
});

test('a failing status shows its error; a failed start shows the last error', async () => {
  const p = await openMcp({ get_mcp_status: { error: 'not available yet' } });
  await p.waitForSelector('text=not available yet');
  await p.closeAll();
  const q = await openMcp({
    get_mcp_status: { value: status({ last_error: 'Address already in use' }) },
    start_mcp_server: { error: { kind: 'other', message: 'bind failed' } },
  });
  await q.waitForSelector('[data-testid="mcp-last-error"]:has-text("Address already in use")');
  await q.click('[data-testid="mcp-switch"]');
  await q.waitForSelector('text=bind failed');
  assert.equal(await q.isChecked('[data-testid="mcp-switch"]'), false);
  await q.closeAll();
});

test('screenshots', async () => {
  for (const theme of ['light', 'dark']) {
    const p = await openMcp(
      { get_mcp_status: { value: status({ running: true, writes_enabled: true, refused_requests: 2, last_refused_at: 1767344700 }) } },
      { theme },
    );
    await p.waitForSelector('text=search_context_memory');
    await p.click('[data-testid="regen-token"]');
    await screenshot(p, `main-mcp-${theme}`);
    await p.closeAll();
  }
});

test('tool descriptions, as long as the server writes them, get the card width, and the server card its rows, at every size', async () => {
  const long =
    "Full-text search (SQLite FTS5) across the user's Context Memory: the titles, gists, what_done, entities and open questions of expanded episodes. The query is normalised by the server.";
  const tools = ['search_context_memory', 'get_entity_mentions_for_range', 'resolve_entity_name', 'list_open_questions'].map((name) => ({
    name,
    description: long,
  }));
  for (const theme of ['light', 'dark'])
    for (const [width, height] of SIZES) {
      const p = await openMcp({ get_mcp_status: { value: status({ tools }) } }, { width, height, theme });
      await p.waitForSelector('[data-testid="mcp-tools"] li');
      const widths = await p.$$eval('[data-testid="mcp-tools"] li', (els) =>
        els.map((li) => [li.querySelector('.muted').getBoundingClientRect().width, li.getBoundingClientRect().width]),
      );
      for (const [text, row] of widths) assert.ok(text >= row - 1, `${width} × ${height}: the description has ${text} of ${row} px`);
      // The server card's labels sit beside their values, not stacked over them.
      const beside = await p.$$eval('.mcp-card .field', (els) =>
        els
          .filter((f) => f.querySelector('.field-label')?.textContent)
          .map((f) => Math.abs(f.children[0].getBoundingClientRect().top - f.children[1].getBoundingClientRect().top) < 8),
      );
      assert.ok(beside.length >= 3 && beside.every(Boolean), `${width} × ${height}: ${beside}`);
      assert.deepEqual(await p.evaluate(layoutFaults, MIN_TEXT_WIDTH), []);
      await p.locator('[data-testid="mcp-tools"]').scrollIntoViewIfNeeded();
      await screenshot(p, `mcp-tools-${width}x${height}-${theme}`);
      await p.closeAll();
    }
});
