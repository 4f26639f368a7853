// The other views hold their layout at every window size, in both themes (tests/support/layout.mjs),
// and the smaller things of the shell around them: the account e-mail, the logo, aligned bars.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { open, start, stop } from './support/harness.mjs';
import { ALL_VIEWS } from './support/all-views.mjs';
import { layoutFaults, layoutTests, MIN_TEXT_WIDTH } from './support/layout.mjs';

before(start);
after(stop);

layoutTests(['goals', 'mcp', 'assistant', 'voice_notes', 'settings']);

test('the account menu keeps the e-mail on one line, whole in its tooltip', async () => {
  const p = await open('index.html', { fixtures: ALL_VIEWS, width: 900, height: 650 });
  await p.click('[data-testid="account-button"]');
  await p.waitForSelector('[data-testid="account-menu"]');
  assert.deepEqual(await p.evaluate(layoutFaults, MIN_TEXT_WIDTH), []);
  const email = p.locator('[data-testid="account-menu"] .menu-note');
  assert.equal(await email.getAttribute('title'), ALL_VIEWS.auth_get_user.value.email);
  const box = await email.evaluate((el) => ({
    lines: Math.round(el.getBoundingClientRect().height / parseFloat(getComputedStyle(el).lineHeight)),
  }));
  assert.equal(box.lines, 1);
  await p.closeAll();
});

test('the product logo ships with the pages and shows in the sidebar', async () => {
  const p = await open('index.html', { fixtures: ALL_VIEWS, width: 900, height: 650 });
  await p.waitForFunction(() => document.querySelector('.sidebar .brand img.logo')?.complete, null, { timeout: 10_000 });
  const logo = await p.$eval('.sidebar .brand img.logo', (img) => ({
    width: img.naturalWidth,
    shown: getComputedStyle(img).display !== 'none',
  }));
  assert.ok(logo.width > 0 && logo.shown, JSON.stringify(logo));
  await p.closeAll();
});

test('the bars of an app list line up', async () => {
  const p = await open('index.html', { fixtures: ALL_VIEWS, width: 900, height: 650 });
  await p.waitForSelector('[data-testid="top-apps"] .bar-track');
  const edges = (sel) =>
    p.$$eval(sel, (els) => els.map((e) => [Math.round(e.getBoundingClientRect().left), Math.round(e.getBoundingClientRect().width)]));
  const dash = await edges('[data-testid="top-apps"] .bar-track');
  assert.equal(dash.length, 3);
  assert.equal(new Set(dash.map(String)).size, 1, JSON.stringify(dash));
  await p.click('.sidebar [data-view="pro_analytics"]');
  await p.waitForSelector('[data-testid="categories"] .bar-track');
  const cats = await edges('[data-testid="categories"] .bar-track');
  assert.ok(cats.length > 1);
  assert.equal(new Set(cats.map(String)).size, 1, JSON.stringify(cats));
  await p.closeAll();
});
