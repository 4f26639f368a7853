import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { calls, fire, open, screenshot, start, stop } from './support/harness.mjs';

before(start);
after(stop);

const pin = (text, found = true) => ({
  text,
  class: 'tool',
  p: 0.9,
  ts: 1772441000,
  app: 'Quillpad',
  window_title: 'Plan',
  match: { found, canonical_name: text, sources_count: 3 },
});
const count = (p) => p.locator('.pin').count();

async function surface(fixtures = {}) {
  const p = await open('surface.html', {
    clock: true,
    width: 320,
    height: 700,
    fixtures: { get_surface_settings: { value: { audio_enabled: true, audio_source: 'both', known_only: true } }, ...fixtures },
  });
  await p.clock.runFor(10);
  return p;
}

test('pins are released one per 1200 ms and none while the cursor is over the strip', async () => {
  const p = await surface();
  for (const t of ['Alpha', 'Beta', 'Gamma']) await fire(p, 'pin_entity', pin(t));
  await p.clock.runFor(50);
  assert.equal(await count(p), 1);
  await p.clock.runFor(1100);
  assert.equal(await count(p), 1);
  await p.clock.runFor(100);
  assert.equal(await count(p), 2);

  await fire(p, 'surface_cursor_hover', { hovered: true });
  await p.clock.runFor(5000);
  assert.equal(await count(p), 2);
  await fire(p, 'surface_cursor_hover', { hovered: false });
  await p.clock.runFor(50);
  assert.equal(await count(p), 3);
  await p.closeAll();
});

test('unknown pins are dropped with known_only; an audio entity pinned within a minute is dropped', async () => {
  const p = await surface();
  await fire(p, 'pin_entity', pin('Stranger', false));
  await fire(p, 'pin_entity', pin('Orchard'));
  await p.clock.runFor(50);
  await fire(p, 'ner-entities', {
    speaker: 'remote',
    text: 'about orchard',
    entities: [{ text: 'orchard', class: 'project', p: 0.8, match: { found: true, canonical_name: 'Orchard', sources_count: 1 } }],
  });
  await p.clock.runFor(3000);
  assert.deepEqual(await p.locator('.pin-name').allTextContents(), ['Orchard']);
  await p.clock.runFor(60_000);
  await fire(p, 'ner-entities', {
    speaker: 'you',
    text: 'orchard again',
    entities: [{ text: 'orchard', class: 'project', match: { found: true, canonical_name: 'Orchard', sources_count: 1 } }],
  });
  await p.clock.runFor(100);
  assert.equal(await p.locator('.pin-src').count(), 1, 'heard again after a minute');
  await p.closeAll();
});

test('clickable areas are reported as they change, and the window is reconfigured after 500 ms of quiet', async () => {
  const p = await surface();
  await fire(p, 'pin_entity', pin('Alpha'));
  await p.clock.runFor(200);
  const reports = await calls(p, 'surface_set_interactive_rects');
  assert.ok(reports.length >= 1);
  const last = reports.at(-1).args.rects;
  assert.equal(last.length, 1);
  assert.ok(last[0].width > 0 && last[0].height > 0);
  await p.clock.runFor(500);
  assert.equal((await calls(p, 'surface_set_interactive_rects')).length, reports.length, 'unchanged rectangles are not sent again');

  await fire(p, 'window-moved', {});
  await p.clock.runFor(300);
  await fire(p, 'window-resized', {});
  await p.clock.runFor(400);
  assert.equal((await calls(p, 'surface_reconfigure_window')).length, 0);
  await p.clock.runFor(200);
  assert.equal((await calls(p, 'surface_reconfigure_window')).length, 1);

  await p.click('.pin');
  await p.waitForSelector('text=Open profile');
  await p.click('text=Open profile');
  assert.deepEqual(
    (await calls(p, 'open_entity_profile')).map((c) => c.args),
    [{ canonicalName: 'Alpha' }],
  );
  await p.closeAll();
});

test('screenshots', async () => {
  for (const theme of ['light', 'dark']) {
    const p = await open('surface.html', {
      theme,
      clock: true,
      width: 320,
      height: 400,
      fixtures: { get_surface_settings: { value: { audio_enabled: true, audio_source: 'both', known_only: false } } },
    });
    await p.clock.runFor(10);
    await fire(p, 'pipeline-status', { status: 'running', message: '' });
    for (const [t, c] of [
      ['Orchard API', 'project'],
      ['Mira Tanaka', 'person'],
      ['Rate limiting', 'concept'],
    ])
      await fire(p, 'pin_entity', { ...pin(t), class: c });
    await p.clock.runFor(2500);
    await p.click('.pin');
    await p.clock.runFor(300);
    await screenshot(p, `surface-${theme}`);
    await p.closeAll();
  }
});

test('switched on with no pins it says so, for six seconds or until the first pin, and again at the next switch-on', async () => {
  const on = { enabled: true, audio_enabled: false, audio_source: 'remote', known_only: true };
  const note = (p) => p.locator('[data-testid="surface-empty"]').count();
  const p = await surface({ get_surface_settings: { value: on } });
  await p.clock.runFor(100);
  assert.equal(await note(p), 1);
  assert.match(await p.textContent('[data-testid="surface-empty"]'), /Surface is on · no pins yet.*that your memory knows/);
  // Its area is clickable, so the window cut to those areas shows it.
  assert.equal((await calls(p, 'surface_set_interactive_rects')).at(-1).args.rects.length, 1);
  await screenshot(p, 'surface-empty-light');
  await p.clock.runFor(6000);
  assert.equal(await note(p), 0);
  assert.deepEqual((await calls(p, 'surface_set_interactive_rects')).at(-1).args.rects, []);

  await fire(p, 'surface-state-changed', { ...on, enabled: false });
  await p.clock.runFor(50);
  await fire(p, 'surface-state-changed', on);
  await p.clock.runFor(50);
  assert.equal(await note(p), 1, 'on again, still nothing pinned');
  await fire(p, 'pin_entity', pin('Orchard'));
  await p.clock.runFor(50);
  assert.equal(await note(p), 0, 'the first pin takes its place');
  assert.equal(await count(p), 1);
  await p.closeAll();

  const d = await open('surface.html', {
    theme: 'dark',
    clock: true,
    width: 320,
    height: 400,
    fixtures: { get_surface_settings: { value: on } },
  });
  await d.clock.runFor(100);
  await d.waitForSelector('[data-testid="surface-empty"]');
  await screenshot(d, 'surface-empty-dark');
  await d.closeAll();
});
