import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { open, screenshot, start, stop, until } from './support/harness.mjs';
import { ALL_VIEWS } from './support/all-views.mjs';
import { SIZES } from './support/layout.mjs';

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

test('each view opens at its top, whatever the view before was scrolled to', async () => {
  for (const theme of ['light', 'dark'])
    for (const [width, height] of SIZES) {
      const p = await open('index.html', { fixtures: ALL_VIEWS, width, height, theme });
      await p.click('.sidebar [data-view="settings"]');
      await p.waitForSelector('[data-testid="profile"] input');
      await p.mouse.move(width - 40, height / 2);
      await p.mouse.wheel(0, 5000);
      await until(
        p,
        () => document.scrollingElement.scrollTop + document.querySelector('main.content').scrollTop > 100,
        null,
        `scrolled at ${width} × ${height}`,
      );
      for (const view of ['pro_analytics', 'dashboard', 'settings']) {
        await p.click(`.sidebar [data-view="${view}"]`);
        await p.waitForSelector(`[data-testid="view-${view}"] h2`);
        const top = await p.evaluate(() => ({
          scroll: document.scrollingElement.scrollTop + document.querySelector('main.content').scrollTop,
          title: document.querySelector('main.content h2').getBoundingClientRect().top,
        }));
        assert.equal(top.scroll, 0, `${view} at ${width} × ${height}`);
        assert.ok(top.title >= 0, `${view}'s title is in the window`);
        await p.mouse.wheel(0, 5000);
      }
      await screenshot(p, `view-opens-at-top-${width}x${height}-${theme}`);
      assert.deepEqual(p.errors, []);
      await p.closeAll();
    }
});
