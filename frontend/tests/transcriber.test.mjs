import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { calls, fire, open, screenshot, start, stop } from './support/harness.mjs';

before(start);
after(stop);

test('start and pause drive the pipeline for the owner "tovra" with the chosen source', async () => {
  const p = await open('transcriber.html', { width: 560, height: 420, fixtures: { transcriber_get_language: { value: 'de' } } });
  await p.waitForSelector('text=Press Start');
  assert.equal(await p.inputValue('select'), 'de');
  await p.click('text=Mic + system');
  await p.waitForSelector('text=Use headphones');
  await p.click('button.primary');
  await p.waitForSelector('button.primary:has-text("Pause")');
  const seq = (await calls(p))
    .filter((c) => c.cmd.startsWith('transcriber_') && c.cmd !== 'transcriber_get_language')
    .map((c) => [c.cmd, c.args]);
  assert.deepEqual(seq, [
    ['transcriber_ensure_spawned', {}],
    ['transcriber_set_mic_enabled', { enabled: true }],
    ['transcriber_set_system_enabled', { enabled: true }],
    ['transcriber_acquire', { owner: 'tovra' }],
  ]);
  await p.keyboard.press('Space');
  await p.waitForSelector('button.primary:has-text("Start")');
  assert.deepEqual(
    (await calls(p, 'transcriber_release')).map((c) => c.args),
    [{ owner: 'tovra' }],
  );
  await p.selectOption('select', 'fr');
  assert.deepEqual(
    (await calls(p, 'transcriber_set_language')).map((c) => c.args),
    [{ language: 'fr' }],
  );
  await p.closeAll();
});

test('a source lost while running shows in the window until the pipeline says it runs again', async () => {
  const p = await open('transcriber.html', { width: 560, height: 420 });
  await p.waitForSelector('text=Press Start');
  await p.click('button.primary');
  await p.waitForSelector('button.primary:has-text("Pause")');
  await p.waitForSelector('[data-testid="rec"].on');
  await fire(p, 'pipeline-status', { status: 'error', message: 'mic: the input went away; reconnecting' });
  await p.waitForSelector('text=mic: the input went away; reconnecting');
  assert.equal(await p.locator('[data-testid="rec"].on').count(), 0);
  await fire(p, 'pipeline-status', { status: 'running', message: null });
  await p.waitForSelector('[data-testid="rec"].on');
  assert.equal(await p.locator('text=reconnecting').count(), 0);
  await p.closeAll();
});

test('the page keeps 100 entities and 10 phrases; an entity heard again moves to the top; text stays text', async () => {
  const p = await open('transcriber.html', { width: 560, height: 420 });
  await p.waitForSelector('text=Press Start');
  for (let i = 0; i < 12; i++) await fire(p, 'transcript-final', { text: `phrase ${i}`, speaker: i % 2 ? 'remote' : 'you' });
  await fire(p, 'transcript-final', { text: '<img src=x onerror="window.__pwned=1">', speaker: 'you' });
  const entities = Array.from({ length: 120 }, (_, i) => ({ text: `E${i}`, class: 'tool', p: 0.9, match: { found: false } }));
  await fire(p, 'ner-entities', { speaker: 'remote', text: 'x', entities });
  await fire(p, 'ner-entities', { speaker: 'remote', text: 'x', entities: [{ text: 'E50', class: 'tool', match: { found: false } }] });
  await p.waitForSelector('text=+100');
  assert.equal(await p.locator('.phrase').count(), 10);
  assert.equal(await p.locator('.phrases img').count(), 0);
  assert.match(await p.textContent('.phrases'), /<img src=x/);
  const names = await p.locator('.card-name').allTextContents();
  assert.equal(names.length, 100);
  assert.equal(names[0], 'E50');
  assert.equal(names.filter((n) => n === 'E50').length, 1);
  assert.equal(names[1], 'E119');

  await p.click('.card >> nth=0');
  const prompt = await p.inputValue('.agent-input textarea');
  assert.equal(
    prompt,
    [
      'Tell me about E50.',
      '',
      'Context from the live call (oldest first):',
      'remote: phrase 7',
      'you: phrase 8',
      'remote: phrase 9',
      'you: phrase 10',
      'remote: phrase 11',
      'you: <img src=x onerror="window.__pwned=1">',
    ].join('\n'),
  );
  await p.keyboard.press('Escape');
  await p.waitForSelector('text=+100');
  await p.keyboard.press('Escape');
  assert.equal((await calls(p, 'close_transcriber_overlay')).length, 1);
  await fire(p, 'transcriber-window-hiding', null);
  await p.waitForSelector('text=+00');
  await p.closeAll();
});

test('a saved position is reused only 80 px inside a monitor', async () => {
  const cases = [
    ['{"x":1100,"y":600}', true],
    ['{"x":1250,"y":600}', false],
    ['{"x":100,"y":750}', false],
    ['not json', false],
  ];
  for (const [saved, used] of cases) {
    const p = await open('transcriber.html', { storage: { 'tl-transcriber-position': saved } });
    await p.waitForSelector('text=Press Start');
    await p.waitForFunction(
      () => window.__bridge.named('availableMonitors').length || window.__bridge.named('window.availableMonitors').length,
    );
    const moved = (await calls(p, 'window.setPosition')).length > 0;
    assert.equal(moved, used, saved);
    assert.equal(await p.evaluate(() => localStorage.getItem('tl-transcriber-position')), used ? saved : null, saved);
    await p.closeAll();
  }
});

test('a failing start shows its error and leaves the page usable', async () => {
  const p = await open('transcriber.html', { fixtures: { transcriber_ensure_spawned: { error: 'model missing' } } });
  await p.click('button.primary');
  await p.waitForSelector('text=model missing');
  assert.equal(await p.isEnabled('button.primary'), true);
  await p.closeAll();
});

test('screenshots', async () => {
  for (const theme of ['light', 'dark']) {
    const p = await open('transcriber.html', { theme, width: 560, height: 420 });
    await p.click('button.primary');
    await fire(p, 'transcript-final', { text: 'Can we move the Orchard API review to Thursday?', speaker: 'remote' });
    await fire(p, 'transcript-final', { text: 'Yes, Mira has the rate limiting notes.', speaker: 'you' });
    await fire(p, 'ner-entities', {
      speaker: 'remote',
      text: '',
      entities: [
        { text: 'Orchard API', class: 'project', match: { found: true, canonical_name: 'Orchard API', sources_count: 14 } },
        { text: 'Mira', class: 'person', match: { found: false } },
      ],
    });
    await fire(p, 'audio-level', { level: 0.6 });
    await p.waitForSelector('text=+02');
    await screenshot(p, `transcriber-${theme}`);
    await p.closeAll();
  }
});
