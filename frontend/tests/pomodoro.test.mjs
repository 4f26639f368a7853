import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { calls, fire, open, screenshot, start, stop } from './support/harness.mjs';

before(start);
after(stop);

const MIN = 60_000;
const text = (p, id) => p.textContent(`[data-testid="${id}"]`);

async function runPhase(p, minutes) {
  await p.keyboard.press('Space');
  await p.clock.runFor(minutes * MIN);
}

test('four focus rounds lead to a 15-minute long break, with notifications, tray rows and capture sync', async () => {
  const p = await open('pomodoro.html', {
    clock: true,
    fixtures: { get_pomodoro_settings: { value: { sync_with_ocr: true } }, get_status: { value: { running: false } } },
  });
  await p.waitForSelector('text=press start');
  for (let round = 1; round <= 4; round++) {
    await runPhase(p, 25);
    if (round < 4) {
      assert.equal(await text(p, 'phase'), 'Short break');
      await runPhase(p, 5);
      assert.equal(await text(p, 'phase'), 'Focus');
    }
  }
  assert.equal(await text(p, 'phase'), 'Long break');
  assert.equal(await text(p, 'clock'), '15:00');
  assert.equal(await text(p, 'completed'), '4');
  assert.equal(await text(p, 'focus-time'), '1h 40m');
  assert.equal(await p.locator('.dot.on').count(), 0, 'round counter back to 0');

  const notes = (await calls(p, 'send_notification')).map((c) => c.args);
  assert.deepEqual(notes, [
    { title: 'Break time!', body: 'Pomodoro complete. Take a 5-minute break.' },
    { title: 'Time to focus!', body: 'Break is over. Start a new pomodoro.' },
    { title: 'Break time!', body: 'Pomodoro complete. Take a 5-minute break.' },
    { title: 'Time to focus!', body: 'Break is over. Start a new pomodoro.' },
    { title: 'Break time!', body: 'Pomodoro complete. Take a 5-minute break.' },
    { title: 'Time to focus!', body: 'Break is over. Start a new pomodoro.' },
    { title: 'Long break!', body: 'Completed 4 pomodoros. Take a 15-minute break.' },
  ]);

  // Tray: the full length at start, every whole minute left, and a clearing call at the end.
  const tray = (await calls(p, 'tray_update_pomodoro')).map((c) => c.args);
  const firstFocus = tray.slice(0, 26);
  assert.deepEqual(firstFocus.slice(0, 3), [
    { remainingSecs: 1500, phase: 'focus' },
    { remainingSecs: 1440, phase: 'focus' },
    { remainingSecs: 1380, phase: 'focus' },
  ]);
  assert.deepEqual(firstFocus[24], { remainingSecs: 60, phase: 'focus' });
  assert.deepEqual(firstFocus[25], { remainingSecs: null, phase: null });

  // Capture follows each focus phase: started at its start, stopped at its end.
  assert.equal((await calls(p, 'start_capture')).length, 4);
  assert.equal((await calls(p, 'stop_capture')).length, 4);
  const sounds = await p.evaluate(() => window.__bridge.sounds);
  assert.deepEqual(sounds.slice(0, 3), ['sounds/start.mp3', 'sounds/stop.mp3', 'sounds/start.mp3']);
  assert.ok(sounds.includes('sounds/standart.mp3'));
  assert.deepEqual(p.errors, []);
  await p.closeAll();
});

test('capture the user had turned on is neither started again nor stopped by the timer', async () => {
  const p = await open('pomodoro.html', {
    clock: true,
    fixtures: { get_pomodoro_settings: { value: { sync_with_ocr: true } }, get_status: { value: { running: true } } },
  });
  await p.waitForSelector('text=press start');
  await p.keyboard.press('Space');
  await p.clock.runFor(3 * MIN);
  await p.keyboard.press('Space');
  assert.equal(await text(p, 'status'), 'paused');
  await p.keyboard.press('Space');
  await p.clock.runFor(23 * MIN);
  assert.equal(await text(p, 'phase'), 'Short break');
  assert.equal((await calls(p, 'start_capture')).length, 0);
  assert.equal((await calls(p, 'stop_capture')).length, 0);
  await p.closeAll();
});

test('pause stops the capture the timer started; without sync capture is never touched', async () => {
  const synced = await open('pomodoro.html', {
    clock: true,
    fixtures: {
      get_pomodoro_settings: { value: { sync_with_ocr: true, dnd_focus_enabled: true } },
      get_status: { value: { running: false } },
    },
  });
  await synced.waitForSelector('text=press start');
  await synced.keyboard.press('Space');
  await synced.clock.runFor(2000);
  await synced.keyboard.press('Space');
  assert.equal((await calls(synced, 'start_capture')).length, 1);
  assert.equal((await calls(synced, 'stop_capture')).length, 1);
  assert.deepEqual(
    (await calls(synced, 'run_focus_shortcut')).map((c) => c.args),
    [{ enable: true }],
    'pause leaves Focus mode on',
  );
  await synced.click('text=Reset');
  assert.deepEqual(
    (await calls(synced, 'run_focus_shortcut')).map((c) => c.args),
    [{ enable: true }, { enable: false }],
  );
  assert.equal(await synced.textContent('[data-testid="clock"]'), '25:00');
  await synced.closeAll();

  const plain = await open('pomodoro.html', { clock: true });
  await plain.waitForSelector('text=press start');
  await plain.keyboard.press('Space');
  await plain.clock.runFor(25 * MIN);
  assert.equal(
    (await calls(plain, 'start_capture')).length + (await calls(plain, 'stop_capture')).length + (await calls(plain, 'get_status')).length,
    0,
  );
  await plain.closeAll();
});

test('tray commands, new settings and quiet settings', async () => {
  const p = await open('pomodoro.html', {
    clock: true,
    fixtures: { get_pomodoro_settings: { value: { sound_enabled: false, notifications_enabled: false } } },
  });
  await p.waitForSelector('text=press start');
  await fire(p, 'pomo-settings-updated', { focus_minutes: 50 });
  await p.waitForSelector('text=50:00');
  await fire(p, 'pomo-cmd', 'toggle');
  await p.waitForSelector('text=focus time');
  await fire(p, 'pomo-cmd', 'skip');
  await p.waitForSelector('text=Short break');
  assert.equal((await calls(p, 'send_notification')).length, 0);
  assert.deepEqual(await p.evaluate(() => window.__bridge.sounds), []);
  await fire(p, 'pomo-cmd', 'reset');
  await p.waitForSelector('text=50:00');
  assert.equal(await text(p, 'completed'), '0');
  await p.keyboard.press('Escape');
  assert.equal((await calls(p, 'hide_pomodoro_window')).length, 1);
  await p.closeAll();
});

test('the lengths are saved through the core, which sends them back to the running timer', async () => {
  const p = await open('pomodoro.html', {
    fixtures: { get_pomodoro_settings: { value: { sound_enabled: false, dnd_focus_enabled: true } } },
  });
  await p.waitForSelector('text=press start');
  await p.click('[aria-label="Lengths"]');
  await p.fill('input[name="focus_minutes"]', '0');
  assert.equal(await p.isDisabled('button[type="submit"]'), true, 'a zero length is not offered for saving');
  await p.fill('input[name="focus_minutes"]', '50');
  await p.fill('input[name="rounds_before_long_break"]', '3');
  await p.click('text=Save');
  await p.waitForSelector('text=press start');
  assert.deepEqual(
    (await calls(p, 'save_pomodoro_settings')).map((c) => c.args),
    [
      {
        settings: {
          focus_minutes: 50,
          short_break_minutes: 5,
          long_break_minutes: 15,
          rounds_before_long_break: 3,
          sound_enabled: false,
          notifications_enabled: true,
          dnd_focus_enabled: true,
          sync_with_ocr: false,
        },
      },
    ],
  );
  await fire(p, 'pomo-settings-updated', (await calls(p, 'save_pomodoro_settings'))[0].args.settings);
  await p.waitForSelector('text=50:00');
  assert.equal(await p.locator('.dot').count(), 3);
  await p.closeAll();
});

test('the window position is saved after moves settle and restored when shown', async () => {
  const p = await open('pomodoro.html', { clock: true, storage: { 'tl-pomodoro-position': '{"x":300,"y":200}' } });
  await p.waitForSelector('text=press start');
  await p.clock.runFor(10);
  assert.deepEqual(
    (await calls(p, 'window.setPosition')).map((c) => c.args),
    [{ x: 300, y: 200 }],
  );
  await p.evaluate(() => {
    window.__bridge.win.pos = { x: 40, y: 50 };
  });
  await fire(p, 'window-moved', {});
  await p.clock.runFor(100);
  await fire(p, 'window-moved', {});
  await p.clock.runFor(200);
  assert.equal(await p.evaluate(() => localStorage.getItem('tl-pomodoro-position')), '{"x":300,"y":200}');
  await p.clock.runFor(100);
  assert.equal(await p.evaluate(() => localStorage.getItem('tl-pomodoro-position')), '{"x":40,"y":50}');
  await fire(p, 'pomo-window-shown', null);
  await p.clock.runFor(10);
  assert.equal((await calls(p, 'window.setPosition')).length, 2);
  assert.equal((await calls(p, 'get_pomodoro_settings')).length, 2);
  await p.closeAll();
});

test('screenshots', async () => {
  for (const theme of ['light', 'dark']) {
    const p = await open('pomodoro.html', { theme, width: 300, height: 300, fixtures: { get_pomodoro_settings: { value: {} } } });
    await p.waitForSelector('text=press start');
    await screenshot(p, `pomodoro-${theme}`);
    await p.click('[aria-label="Lengths"]');
    await screenshot(p, `pomodoro-lengths-${theme}`);
    await p.closeAll();
  }
});
