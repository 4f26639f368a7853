import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { open, start, stop } from './support/harness.mjs';

before(start);
after(stop);

test('the sidebar reaches every view', async () => {
  const p = await open('index.html', { width: 1200, height: 800 });
  for (const id of ['dashboard', 'context_memory', 'knowledge', 'mcp', 'pro_analytics', 'goals', 'assistant', 'settings', 'voice_notes']) {
    await p.click(`.sidebar [data-view="${id}"]`);
    await p.waitForSelector(`[data-testid="view-${id}"]`);
  }
  assert.deepEqual(p.errors, []);
  await p.closeAll();
});
