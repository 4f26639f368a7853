import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { calls, fire, open, screenshot, start, stop, until } from './support/harness.mjs';

before(start);
after(stop);

const ent = (name, type, found = false, extra = {}) => ({
  type: 'entity',
  entity: {
    name,
    type,
    match: found ? { found: true, canonical_name: extra.canonical ?? name, sources_count: extra.sources ?? 3 } : { found: false },
  },
});

test('a recapture streams one chip per name; known and unknown chips; the agent asks with the selection', async () => {
  const p = await open('entities.html', {
    fixtures: {
      capture_for_overlay: { value: { ocr_text: 'orchard api and mira' } },
      extract_entities: {
        messages: [
          ent('orchard api', 'project', true, { canonical: 'Orchard API', sources: 14 }),
          ent('Mira', 'person'),
          ent('ORCHARD API', 'project'),
          ent('<img src=x onerror="window.__pwned=1">', 'gadget'),
        ],
      },
      ask_entity_agent: { messages: [{ type: 'chunk', text: 'It is **the** service.' }, { type: 'done' }] },
      list_entities_summary: {
        value: [
          { canonical_name: 'Orchard API', sources_count: 14 },
          { canonical_name: 'Orphan', sources_count: 0 },
        ],
      },
    },
  });
  await fire(p, 'entities-recapture', null);
  await until(p, () => document.querySelectorAll('.chip').length === 3, null, 'three chips');
  assert.equal(await p.locator('.chip img').count(), 0);
  assert.equal(await p.locator('.chip-type').nth(2).textContent(), 'gadget');
  await p.click('.chip >> nth=0');
  await p.waitForSelector('text=In memory: Orchard API');
  await p.waitForSelector('text=14 sources');
  assert.equal(await p.inputValue('.agent-input textarea'), 'Tell me about Orchard API');
  await p.click('.chip >> nth=1');
  await p.waitForSelector('text=Not in Entity Wiki yet');
  await p.fill('.agent-input textarea', 'compare with Orc');
  await p.waitForSelector('.suggestions button');
  assert.deepEqual(await p.locator('.suggestions button').allTextContents(), ['Orchard API 14']);
  await p.keyboard.press('Enter');
  await p.waitForSelector('text=service');
  const [askArgs] = (await calls(p, 'ask_entity_agent')).map((c) => c.args);
  assert.equal(askArgs.userQuestion, 'compare with Orc');
  assert.equal(askArgs.selectedEntity.name, 'Mira');
  assert.equal(askArgs.detectedEntities.length, 3);
  assert.equal(askArgs.ocrText, 'orchard api and mira');
  await p.keyboard.press('Escape');
  assert.equal((await calls(p, 'close_entities_overlay')).length, 1);
  await p.closeAll();
});

test('a reset cancels a pass still running: its late entities are ignored', async () => {
  const p = await open('entities.html', {
    fixtures: { capture_for_overlay: { value: { ocr_text: 't' } }, extract_entities: { defer: true } },
  });
  await fire(p, 'entities-recapture', null);
  await until(p, () => window.__bridge.pendingCount('extract_entities') === 1, null, 'extraction');
  await fire(p, 'entities-reset', null);
  await p.evaluate(() => window.__bridge.release('extract_entities', null, [{ type: 'entity', entity: { name: 'Late', type: 'tool' } }]));
  await p.waitForSelector('text=No entities on screen');
  assert.equal(await p.locator('.chip').count(), 0);
  await p.closeAll();
});

test('the window height follows the content within 120..520', async () => {
  const many = Array.from({ length: 80 }, (_, i) => ent(`Entity number ${i}`, 'tool'));
  const p = await open('entities.html', {
    fixtures: { capture_for_overlay: { value: { ocr_text: 'x' } }, extract_entities: { messages: many } },
  });
  await until(p, () => window.__bridge.named('window.setSize').length > 0, null, 'first size');
  const first = (await calls(p, 'window.setSize')).at(-1).args.height;
  assert.ok(first >= 120 && first <= 520, String(first));
  await fire(p, 'entities-recapture', null);
  await until(p, () => window.__bridge.win.size.height === 520, null, 'clamped height');
  await p.closeAll();
});

test('a failing capture shows its error instead of spinning', async () => {
  const p = await open('entities.html', { fixtures: { capture_for_overlay: { error: 'capture failed: no display' } } });
  await fire(p, 'entities-recapture', null);
  await p.waitForSelector('text=capture failed: no display');
  assert.equal(await p.locator('text=Finding entities').count(), 0);
  await p.closeAll();
});

test('screenshots', async () => {
  for (const theme of ['light', 'dark']) {
    const p = await open('entities.html', {
      theme,
      width: 460,
      height: 300,
      fixtures: {
        capture_for_overlay: { value: { ocr_text: 'x' } },
        extract_entities: {
          messages: [
            ent('Orchard API', 'project', true),
            ent('Quillpad', 'tool', true),
            ent('Mira Tanaka', 'person'),
            ent('Rate limiting', 'concept'),
            ent('deploy.yaml', 'file'),
          ],
        },
      },
    });
    await fire(p, 'entities-recapture', null);
    await until(p, () => document.querySelectorAll('.chip').length === 5, null, 'chips');
    await p.click('.chip >> nth=0');
    await screenshot(p, `entities-${theme}`);
    await p.closeAll();
  }
});
