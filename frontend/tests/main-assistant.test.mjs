import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { calls, fire, open, screenshot, start, stop, until } from './support/harness.mjs';
import { importModule } from './support/modules.mjs';

let hotkey;
before(async () => {
  hotkey = await importModule('pages/main/views/hotkey.ts');
  await start();
});
after(stop);

const press = (key, code, mods = '') => ({
  key,
  code,
  metaKey: mods.includes('m'),
  ctrlKey: mods.includes('c'),
  altKey: mods.includes('a'),
  shiftKey: mods.includes('s'),
});

test('a key press records modifiers in the order Cmd, Ctrl, Alt, Shift and the key by name', () => {
  const cases = [
    [press('n', 'KeyN', 'sc'), 'Ctrl+Shift+N'],
    [press('N', 'KeyN', 'smca'), 'Cmd+Ctrl+Alt+Shift+N'],
    [press('!', 'Digit1', 'cs'), 'Ctrl+Shift+1'], // Shift does not turn a digit into its symbol
    [press('ф', 'KeyA', 'a'), 'Alt+A'], // another layout still names the physical letter
    [press('ArrowUp', 'ArrowUp', 'c'), 'Ctrl+Up'],
    [press('ArrowLeft', 'ArrowLeft', 'a'), 'Alt+Left'],
    [press(' ', 'Space', 'c'), 'Ctrl+Space'],
    [press('Enter', 'Enter', 'm'), 'Cmd+Enter'],
    [press('Tab', 'Tab', 'a'), 'Alt+Tab'],
    [press('Escape', 'Escape', 'c'), 'Ctrl+Escape'],
    [press('_', 'Minus', 'cs'), 'Ctrl+Shift+Minus'],
    [press('+', 'Equal', 'cs'), 'Ctrl+Shift+Plus'],
    [press('+', 'NumpadAdd', 'c'), 'Ctrl+Plus'],
    [press('F5', 'F5', 'c'), 'Ctrl+F5'],
    [press('n', 'KeyN', ''), null], // at least one modifier
    [press('Shift', 'ShiftLeft', 's'), null], // a modifier alone is no shortcut
    [press('Dead', 'BracketLeft', 'c'), null],
  ];
  for (const [e, want] of cases) assert.equal(hotkey.acceleratorFrom(e), want, JSON.stringify(e));
});

test('stored shortcuts read with Ctrl for CmdOrCtrl off a Mac', () => {
  const cases = [
    ['CmdOrCtrl+Shift+N', false, 'Ctrl+Shift+N'],
    ['CmdOrCtrl+Shift+N', true, 'Cmd+Shift+N'],
    ['CommandOrControl+Alt+P', false, 'Ctrl+Alt+P'],
    ['Cmd+Shift+S', false, 'Super+Shift+S'],
    ['Cmd+Shift+S', true, 'Cmd+Shift+S'],
    ['Ctrl++', false, 'Ctrl++'],
    ['', false, ''],
  ];
  for (const [text, mac, want] of cases) assert.equal(hotkey.displayAccelerator(text, mac), want, text);
});

const FIXTURES = {
  get_hotkeys: {
    value: {
      entities: 'CmdOrCtrl+Shift+E',
      notice: 'CmdOrCtrl+Shift+N',
      pomodoro: 'CmdOrCtrl+Alt+P',
      surface: 'CmdOrCtrl+Shift+S',
      text: 'CmdOrCtrl+Shift+Space',
      transcriber: 'CmdOrCtrl+Shift+T',
      voice: 'Ctrl+Shift+Space',
    },
  },
  get_notice_settings: { value: { known_only: false, types_filter: ['tool'], look_auto_refresh: true, look_refresh_secs: 5 } },
  get_surface_settings: {
    value: {
      enabled: false,
      min_interval_secs: 1,
      dedup_window_secs: 600,
      max_per_minute: 100,
      confidence_threshold: 0.3,
      types_filter: [],
      audio_enabled: false,
      audio_source: 'remote',
      known_only: true,
    },
  },
  transcriber_is_activated: { value: false },
  transcriber_activate: { defer: true },
  transcriber_list_input_devices: { value: ['Built-in Audio Analog Stereo', 'USB Headset'] },
  transcriber_get_input_device: { value: null },
  transcriber_get_language: { value: 'en' },
};

async function openAssistant(fixtures = FIXTURES, theme) {
  const p = await open('index.html', { fixtures, width: 1200, height: 900, theme });
  await p.click('.sidebar [data-view="assistant"]');
  await p.waitForSelector('[data-testid="view-assistant"]');
  return p;
}

test('shortcuts show Ctrl on Linux; a recorded press is saved, a refused one keeps the old shortcut', async () => {
  const p = await openAssistant({ ...FIXTURES, set_hotkey: { defer: true } });
  const notice = '[data-testid="hotkey-notice"]';
  await p.waitForSelector(`${notice}:has-text("Ctrl+Shift+N")`);
  assert.match(await p.textContent('[data-testid="shortcuts"]'), /Default: Ctrl\+Shift\+S · toggle ambient chips/);

  await p.click(notice);
  await p.keyboard.press('k'); // no modifier: nothing is saved
  assert.match(await p.textContent('[data-testid="shortcuts"]'), /at least one modifier/);
  await p.keyboard.press('Control+Alt+K');
  await until(p, () => window.__bridge.pendingCount('set_hotkey') === 1, null, 'set_hotkey');
  assert.deepEqual(
    (await calls(p, 'set_hotkey')).map((c) => c.args),
    [{ kind: 'notice', shortcut: 'Ctrl+Alt+K' }],
  );
  await p.evaluate(() => window.__bridge.release('set_hotkey', null));
  await p.waitForSelector(`${notice}:has-text("Ctrl+Alt+K")`);

  await p.click('[data-testid="hotkey-surface"]');
  await p.keyboard.press('Shift+ArrowUp');
  await until(p, () => window.__bridge.pendingCount('set_hotkey') === 1, null, 'second set_hotkey');
  await p.evaluate(() => window.__bridge.fail('set_hotkey', 'Invalid key combination: the key is taken'));
  await p.waitForSelector('.shortcut[data-kind="surface"] .error:has-text("Invalid key combination: the key is taken")');
  assert.equal(await p.textContent('[data-testid="hotkey-surface"]'), 'Ctrl+Shift+S');
  assert.deepEqual(p.errors, []);
  await p.closeAll();
});

test('every companion window has a shortcut row; one the desktop refused says so until it is changed', async () => {
  const p = await openAssistant({
    ...FIXTURES,
    get_unbound_hotkeys: { value: { voice: 'Ctrl+Shift+Space is already registered' } },
  });
  for (const kind of ['notice', 'surface', 'text', 'voice', 'pomodoro', 'entities', 'transcriber'])
    await p.waitForSelector(`[data-testid="hotkey-${kind}"]`);
  // Refused at start-up, before this page was open: the core kept it.
  await p.waitForSelector('.shortcut[data-kind="voice"] .error:has-text("already registered")');
  // Refused while the page is open: the event.
  await p.evaluate(() =>
    window.__bridge.fire('hotkey-registration-failed', {
      kind: 'entities',
      shortcut: 'Ctrl+Alt+E',
      message: 'Ctrl+Alt+E is already taken by another application',
    }),
  );
  await p.waitForSelector('.shortcut[data-kind="entities"] .error:has-text("already taken")');
  // A new shortcut that binds clears the note.
  await p.click('[data-testid="hotkey-voice"]');
  await p.keyboard.press('Control+Alt+V');
  await until(p, () => window.__bridge.named('set_hotkey').length === 1, null, 'set_hotkey');
  await p.waitForSelector('.shortcut[data-kind="voice"] .error', { state: 'detached' });
  assert.equal(await p.isVisible('.shortcut[data-kind="entities"] .error'), true);
  assert.deepEqual(p.errors, []);
  await p.closeAll();
});

test('the surface switch follows surface-state-changed; settings keep the other members', async () => {
  const applied = { ...FIXTURES.get_surface_settings.value, enabled: true };
  const p = await openAssistant({
    ...FIXTURES,
    set_surface_enabled: { value: applied },
    set_surface_settings: { value: { ...applied, audio_enabled: true } },
  });
  const sw = '[data-testid="surface-enabled"]';
  await p.waitForSelector(sw);
  assert.equal(await p.isChecked(sw), false);
  await p.click(sw);
  await until(p, () => document.querySelector('[data-testid="surface-enabled"]').checked, null, 'switch on');
  assert.deepEqual(
    (await calls(p, 'set_surface_enabled')).map((c) => c.args),
    [{ enabled: true }],
  );
  // Turned off elsewhere (tray or shortcut).
  await fire(p, 'surface-state-changed', { ...applied, enabled: false });
  await until(p, () => !document.querySelector('[data-testid="surface-enabled"]').checked, null, 'switch off by event');

  await p.click('[data-testid="surface-settings"] label:has-text("Also pin entities from live audio") input');
  await until(p, () => window.__bridge.named('set_surface_settings').length === 1, null, 'surface settings saved');
  const sent = (await calls(p, 'set_surface_settings'))[0].args.settings;
  assert.equal(sent.audio_enabled, true);
  assert.equal(sent.dedup_window_secs, 600);
  assert.equal(sent.confidence_threshold, 0.3);
  await p.closeAll();
});

test('preparing the engine shows the model download; microphone and language are saved', async () => {
  const p = await openAssistant();
  await p.click('[data-testid="engine-activate"]');
  await fire(p, 'whisper-model-progress', { phase: 'downloading', percent: 42, downloaded_bytes: 42, total_bytes: 100 });
  await p.waitForSelector('[data-testid="engine-progress"]:has-text("42%")');
  await p.evaluate(() => window.__bridge.release('transcriber_activate', null));
  await p.waitForSelector('[data-testid="engine"] :text("Engine ready")');

  const options = await p.$$eval('[data-testid="mic-select"] option', (o) => o.map((x) => x.textContent));
  assert.deepEqual(options, ['System default', 'Built-in Audio Analog Stereo', 'USB Headset']);
  await p.selectOption('[data-testid="mic-select"]', 'USB Headset');
  await p.selectOption('[data-testid="mic-select"]', '');
  await p.selectOption('select[aria-label="Listening language"]', 'de');
  await until(p, () => window.__bridge.named('transcriber_set_language').length === 1, null, 'language saved');
  assert.deepEqual(
    (await calls(p, 'transcriber_set_input_device')).map((c) => c.args),
    [{ name: 'USB Headset' }, { name: null }],
  );
  assert.deepEqual((await calls(p, 'transcriber_set_language'))[0].args, { language: 'de' });
  await p.closeAll();
});

test('notice settings save whole; commands that are not there yet show their error and the rest works', async () => {
  const NA = (c) => ({ error: `not available yet: ${c}` });
  const p = await openAssistant({
    ...FIXTURES,
    get_hotkeys: NA('get_hotkeys'),
    get_surface_settings: NA('get_surface_settings'),
    transcriber_list_input_devices: NA('transcriber_list_input_devices'),
  });
  await p.waitForSelector('[data-testid="shortcuts"] .error:has-text("not available yet: get_hotkeys")');
  await p.waitForSelector('[data-testid="surface-settings"] .error:has-text("not available yet")');
  await p.click('[data-testid="notice-settings"] .chip:has-text("Person")');
  await until(p, () => window.__bridge.named('set_notice_settings').length === 1, null, 'notice saved');
  assert.deepEqual((await calls(p, 'set_notice_settings'))[0].args.settings, {
    known_only: false,
    types_filter: ['tool', 'person'],
    look_auto_refresh: true,
    look_refresh_secs: 5,
  });
  await p.closeAll();
});

test('assistant view in both themes', async () => {
  for (const theme of ['light', 'dark']) {
    const p = await openAssistant(FIXTURES, theme);
    await p.waitForSelector('[data-testid="hotkey-notice"]');
    await screenshot(p, `main-assistant-${theme}`);
    await p.closeAll();
  }
});
