import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { calls, fire, open, screenshot, start, stop, until } from './support/harness.mjs';

before(start);
after(stop);

const chip = (name, type = 'tool', found = false) => ({
  name,
  type,
  match: found ? { found: true, canonical_name: name, sources_count: 2 } : { found: false },
});

test('without a saved lens the chooser shows; Look asks the model and the lens is remembered', async () => {
  const p = await open('notice.html', {
    fixtures: {
      capture_look_frame: { value: { ocr_text: 'orchard', unchanged: false } },
      extract_entities: {
        messages: [
          { type: 'entity', entity: chip('Orchard', 'project', true) },
          { type: 'entity', entity: chip('orchard') },
        ],
      },
    },
  });
  await p.waitForSelector('.chooser');
  await p.click('.chooser >> text=Look');
  await until(p, () => document.querySelectorAll('.chip').length === 1, null, 'one chip');
  assert.deepEqual(
    (await calls(p, 'capture_look_frame')).map((c) => c.args),
    [{ force: true }],
  );
  assert.equal(await p.evaluate(() => localStorage.getItem('tl-notice-mode')), 'look');
  await p.keyboard.press('Escape');
  assert.equal((await calls(p, 'close_notice_overlay')).length, 1);
  await p.closeAll();
});

test('auto-refresh uses the local recogniser, skips unchanged text and holds new chips while one is selected', async () => {
  const p = await open('notice.html', {
    clock: true,
    storage: { 'tl-notice-mode': 'look' },
    fixtures: {
      get_notice_settings: { value: { known_only: true, types_filter: ['tool'], look_auto_refresh: true, look_refresh_secs: 2 } },
      capture_look_frame: { value: { ocr_text: 'same text', unchanged: false } },
      extract_entities_local: { value: [chip('Alpha'), chip('Beta')] },
    },
  });
  await p.clock.runFor(100);
  await until(p, () => document.querySelectorAll('.chip').length === 2, null, 'chips');
  const local = await calls(p, 'extract_entities_local');
  assert.deepEqual(local[0].args, { ocrText: 'same text', knownOnly: true, typesFilter: ['tool'] });
  await p.clock.runFor(2000);
  assert.deepEqual(
    (await calls(p, 'capture_look_frame')).map((c) => c.args.force),
    [true, false],
  );
  assert.equal((await calls(p, 'extract_entities_local')).length, 1, 'same text changes nothing');

  // New text while a chip is selected waits until it is deselected.
  await p.click('.chip >> nth=0');
  await p.evaluate(() => {
    window.__bridge.calls.length = 0;
  });
  await p.clock.runFor(4000);
  assert.equal((await calls(p, 'capture_look_frame')).length, 0, 'ticks skipped while selected');
  await p.click('.chip >> nth=0');
  await p.clock.runFor(2000);
  assert.equal((await calls(p, 'capture_look_frame')).length, 1, 'ticks resume after deselection');
  await fire(p, 'notice-window-hiding', null);
  await p.clock.runFor(6000);
  assert.equal((await calls(p, 'capture_look_frame')).length, 1, 'no refresh while hidden');
  await fire(p, 'notice-recapture', null);
  await p.clock.runFor(2000);
  assert.deepEqual(
    (await calls(p, 'capture_look_frame')).map((c) => c.args.force),
    [false, true, false],
  );
  await p.closeAll();
});

test('Listen offers to prepare the engine, then runs the transcriber for the owner "notice"', async () => {
  const p = await open('notice.html', {
    storage: { 'tl-notice-mode': 'listen' },
    fixtures: { transcriber_is_activated: { value: false } },
  });
  await p.waitForSelector('text=Listen needs the Tovra engine');
  await p.click('text=Prepare Tovra');
  await p.click('button.primary:has-text("Listen")');
  await p.waitForSelector('button.primary:has-text("Pause")');
  const seq = (await calls(p)).map((c) => c.cmd).filter((c) => c.startsWith('transcriber_'));
  assert.deepEqual(seq, [
    'transcriber_is_activated',
    'transcriber_activate',
    'transcriber_ensure_spawned',
    'transcriber_ensure_spawned',
    'transcriber_set_mic_enabled',
    'transcriber_set_system_enabled',
    'transcriber_acquire',
  ]);
  assert.deepEqual(
    (await calls(p, 'transcriber_acquire')).map((c) => c.args),
    [{ owner: 'notice' }],
  );
  await fire(p, 'ner-entities', {
    speaker: 'remote',
    text: 'x',
    entities: [{ text: 'Orchard', class: 'project', match: { found: true, canonical_name: 'Orchard', sources_count: 1 } }],
  });
  await p.waitForSelector('.chip');
  // Switching to Look pauses Listen; switching back resumes it.
  await p.click('.seg >> text=Look');
  await until(p, () => window.__bridge.named('transcriber_release').length === 1, null, 'release');
  await p.click('.seg >> text=Listen');
  await until(p, () => window.__bridge.named('transcriber_acquire').length === 2, null, 'resume');
  await fire(p, 'notice-window-hiding', null);
  await until(p, () => window.__bridge.named('transcriber_release').length === 2, null, 'paused on hide');
  await p.closeAll();
});

test('a saved position is reused only within 40 px of a monitor; otherwise it is removed', async () => {
  const cases = [
    ['{"x":-30,"y":-30}', true],
    ['{"x":1240,"y":760}', true],
    ['{"x":1241,"y":100}', false],
    ['{"x":100,"y":-41}', false],
    ['{"x":"a","y":1}', false],
  ];
  for (const [saved, used] of cases) {
    const p = await open('notice.html', { storage: { 'tl-notice-position': saved, 'tl-notice-mode': 'listen' } });
    await until(p, () => window.__bridge.named('window.availableMonitors').length > 0, null, 'monitors read');
    await p.waitForFunction(() => document.querySelector('.notice'));
    let want = null;
    try {
      want = JSON.stringify(JSON.parse(saved));
    } catch {
      /* not JSON */
    }
    const moved = (await calls(p, 'window.setPosition')).some((c) => JSON.stringify(c.args) === want);
    assert.equal(moved, used, saved);
    assert.equal(await p.evaluate(() => localStorage.getItem('tl-notice-position')), used ? saved : null, saved);
    await p.closeAll();
  }
});

test('a tall window is moved up to keep 12 px free above the monitor bottom', async () => {
  const p = await open('notice.html', {
    position: { x: 200, y: 700 },
    storage: { 'tl-notice-mode': 'look' },
    fixtures: {
      capture_look_frame: { value: { ocr_text: 'x', unchanged: false } },
      extract_entities: { messages: Array.from({ length: 40 }, (_, i) => ({ type: 'entity', entity: chip(`Entity ${i}`) })) },
    },
  });
  await until(
    p,
    () => {
      const w = window.__bridge.win;
      return w.size.height > 150 && w.pos.y + w.size.height <= 800 - 12 && w.pos.y < 700;
    },
    null,
    'window kept above the bottom',
  );
  await p.closeAll();
});

test('screenshots', async () => {
  for (const theme of ['light', 'dark']) {
    const p = await open('notice.html', {
      theme,
      width: 460,
      height: 320,
      storage: { 'tl-notice-mode': 'look' },
      fixtures: {
        capture_look_frame: { value: { ocr_text: 'x', unchanged: false } },
        extract_entities: {
          messages: [chip('Orchard API', 'project', true), chip('Mira Tanaka', 'person'), chip('Fernterm', 'tool', true)].map((e) => ({
            type: 'entity',
            entity: e,
          })),
        },
      },
    });
    await until(p, () => document.querySelectorAll('.chip').length === 3, null, 'chips');
    await screenshot(p, `notice-${theme}`);
    await p.closeAll();
  }
});
