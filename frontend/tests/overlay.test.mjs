import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { calls, fire, open, screenshot, start, stop, until } from './support/harness.mjs';

before(start);
after(stop);

const INJECTED = 'Here: <img src=x onerror="window.__pwned=1"> and **bold**';

test('the voice shortcut dictates only after the screen is read; the final text is asked', async () => {
  const p = await open('overlay.html', {
    fixtures: {
      capture_for_overlay: { defer: true },
      take_voice_pending: { value: true },
      start_voice_input: { defer: true },
      ask_overlay_llm: { messages: [{ type: 'chunk', text: 'The answer' }, { type: 'done' }] },
    },
  });
  await until(p, () => window.__bridge.pendingCount('capture_for_overlay') === 1, null, 'capture');
  await p.waitForSelector('text=Reading');
  assert.equal((await calls(p, 'start_voice_input')).length, 0);
  await p.evaluate(() => window.__bridge.release('capture_for_overlay', { ocr_text: 'screen words' }));
  await until(p, () => window.__bridge.pendingCount('start_voice_input') === 1, null, 'dictation');
  await p.waitForSelector('text=12 chars');
  await p.evaluate(() =>
    window.__bridge.release('start_voice_input', null, [
      { type: 'ready' },
      { type: 'partial', text: 'what is' },
      { type: 'final', text: 'what is this' },
    ]),
  );
  await p.waitForSelector('text=The answer');
  const asked = await calls(p, 'ask_overlay_llm');
  assert.deepEqual(
    asked.map((c) => c.args),
    [{ channel: '<channel>', prompt: 'what is this', ocrText: 'screen words' }],
  );
  const order = (await calls(p))
    .map((c) => c.cmd)
    .filter((c) => ['capture_for_overlay', 'start_voice_input', 'ask_overlay_llm'].includes(c));
  assert.deepEqual(order, ['capture_for_overlay', 'start_voice_input', 'ask_overlay_llm']);
  await p.closeAll();
});

test('a question typed during the capture is sent when it ends; the answer renders as text', async () => {
  const p = await open('overlay.html', {
    fixtures: {
      capture_for_overlay: { defer: true },
      ask_overlay_llm: { messages: [{ type: 'chunk', text: INJECTED }, { type: 'done' }] },
    },
  });
  await until(p, () => window.__bridge.pendingCount('capture_for_overlay') === 1, null, 'capture');
  await p.fill('input.question', 'summarise');
  await p.keyboard.press('Enter');
  assert.equal((await calls(p, 'ask_overlay_llm')).length, 0);
  await p.evaluate(() => window.__bridge.release('capture_for_overlay', { ocr_text: '' }));
  await p.waitForSelector('text=bold');
  assert.deepEqual(
    (await calls(p, 'ask_overlay_llm')).map((c) => c.args.prompt),
    ['summarise'],
  );
  assert.equal(await p.locator('.md img').count(), 0);
  assert.match(await p.textContent('.md'), /<img src=x onerror="window.__pwned=1">/);
  assert.equal(await p.evaluate(() => window.__pwned), undefined);
  assert.equal(await p.textContent('[data-testid="capture-status"]'), 'empty');
  // The window grew to 500 keeping its bottom edge (it started 240 high at y=100).
  await until(p, () => window.__bridge.win.size.height === 500, null, 'grown window');
  assert.deepEqual(await p.evaluate(() => window.__bridge.win.pos), { x: 100, y: -160 });

  await p.click('button.copy');
  await p.waitForSelector('text=✓ Copied');
  await p.keyboard.press('Escape');
  assert.equal((await calls(p, 'close_overlay')).length, 1);
  await p.closeAll();
});

test('a failing answer shows its error and the box stays usable', async () => {
  const p = await open('overlay.html', {
    fixtures: { capture_for_overlay: { value: { ocr_text: 'abc' } }, ask_overlay_llm: { error: 'Cannot reach the server: timeout' } },
  });
  await p.waitForSelector('text=3 chars');
  await p.fill('input.question', 'hi');
  await p.keyboard.press('Enter');
  await p.waitForSelector('text=Cannot reach the server: timeout');
  assert.equal(await p.locator('text=Thinking').count(), 0);
  await fire(p, 'followup-text', null);
  await until(p, () => window.__bridge.named('capture_for_overlay').length === 2, null, 'second capture');
  await p.waitForSelector('.error', { state: 'detached' });
  await p.closeAll();
});

test('clicking back into the open window keeps its answer; after the window was hidden a focus starts afresh', async () => {
  const p = await open('overlay.html', {
    fixtures: {
      capture_for_overlay: { value: { ocr_text: 'screen words' } },
      ask_overlay_llm: { messages: [{ type: 'chunk', text: 'The kept answer' }, { type: 'done' }] },
    },
  });
  await p.waitForSelector('text=12 chars');
  await p.fill('input.question', 'What is this?');
  await p.keyboard.press('Enter');
  await p.waitForSelector('text=The kept answer');
  const focusAgain = () =>
    p.evaluate(() => {
      window.dispatchEvent(new Event('blur'));
      window.dispatchEvent(new Event('focus'));
    });
  await focusAgain();
  await focusAgain();
  assert.equal((await calls(p, 'capture_for_overlay')).length, 1, 'no new capture on a refocus');
  assert.equal(await p.textContent('.overlay-answer .md'), 'The kept answer');
  assert.equal(await p.inputValue('input.question'), 'What is this?');

  await fire(p, 'overlay-window-hiding', 'overlay');
  await focusAgain();
  await until(p, () => window.__bridge.named('capture_for_overlay').length === 2, null, 'a fresh capture');
  await until(p, () => !document.querySelector('.overlay-answer'), null, 'the old answer gone');
  // The shortcut's follow-up always starts afresh.
  await fire(p, 'followup-text', null);
  await until(p, () => window.__bridge.named('capture_for_overlay').length === 3, null, 'the follow-up capture');
  assert.deepEqual(p.errors, []);
  await p.closeAll();
});

test('screenshots: the chosen theme, whatever the system prefers', async () => {
  for (const theme of ['light', 'dark']) {
    const p = await open('overlay.html', {
      theme,
      colorScheme: theme === 'dark' ? 'light' : 'dark',
      width: 560,
      height: 500,
      fixtures: {
        capture_for_overlay: { value: { ocr_text: 'Quarterly plan draft' } },
        ask_overlay_llm: {
          messages: [
            {
              type: 'chunk',
              text: '## Summary\n\nThe draft lists **three goals**:\n\n- ship the sync engine\n- cut build time\n- see [the tracker](https://example.invalid/t)\n\n`make test` runs them.',
            },
          ],
        },
      },
    });
    await p.waitForSelector('text=20 chars');
    await p.fill('input.question', 'What is this about?');
    await p.keyboard.press('Enter');
    await p.waitForSelector('text=three goals');
    await screenshot(p, `overlay-${theme}`);
    await p.closeAll();
  }
});
