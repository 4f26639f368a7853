import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { calls, fire, open, screenshot, start, stop, until } from './support/harness.mjs';
import { layoutFaults, MIN_TEXT_WIDTH, SIZES } from './support/layout.mjs';

before(start);
after(stop);

const MIN = 60_000;
const big = { width: 1200, height: 800 };
const count = async (p, cmd) => (await calls(p, cmd)).length;

/// With the page's clock paused, lets effects and timers run in small steps until `fn` holds.
async function settle(p, fn, arg, what) {
  for (let i = 0; i < 100; i++) {
    if (await p.evaluate(fn, arg)) return;
    await p.clock.runFor(50);
  }
  throw new Error(`timed out waiting for ${what}`);
}
const shown = (sel) => !!document.querySelector(sel);

test('signed out, only the gate shows; signing in leads to an update check about a second later, never two at once', async () => {
  const p = await open('index.html', {
    ...big,
    clock: true,
    fixtures: {
      auth_is_logged_in: { value: false },
      auth_login: { defer: true },
      check_for_update: { defer: true },
      get_status: { value: { running: false, interval_secs: 10 } },
    },
  });
  await settle(p, shown, '[data-testid="sign-in-gate"]', 'gate');
  assert.equal(await p.locator('.sidebar').count(), 0);
  assert.equal(await p.locator('[data-testid^="view-"]').count(), 0);
  assert.equal(await count(p, 'get_status'), 0, 'nothing behind the gate is read');
  assert.equal(await count(p, 'auth_get_user'), 0);

  await p.click('text=Sign in with Google');
  await settle(p, () => document.querySelector('.gate button').textContent === 'Opening browser…', null, 'busy label');
  await p.evaluate(() =>
    window.__bridge.release('auth_login', { id: 'u', name: 'Ada', email: 'ada@example.com', picture_url: null, expires_in: 3600 }),
  );
  await settle(p, shown, '.sidebar', 'sidebar');
  assert.equal(await count(p, 'check_for_update'), 0);
  await p.clock.runFor(1100);
  assert.equal(await count(p, 'check_for_update'), 1, 'a check about a second after sign-in');

  // While that check runs, neither the user's check nor the 8 s one starts another.
  await p.click('[data-testid="account-button"]');
  await p.click('text=Check for updates');
  await p.clock.runFor(8000);
  assert.equal(await count(p, 'check_for_update'), 1);
  await p.evaluate(() => window.__bridge.release('check_for_update', 'up_to_date'));
  await p.clock.runFor(100);
  assert.deepEqual(p.errors, []);
  await p.closeAll();
});

test('offline, the gate offers the sign-in service address and tries again with it; recording still works from the tray', async () => {
  const unreachable =
    'Cannot reach the sign-in service at https://api.orvo.ai: Could not resolve host. Sign-in needs the account backend; its address is the backend_url setting.';
  // Signed out, a sign-in that fails as `login` says, then the gate's button pressed.
  const gate = async (login, fixtures = {}, opts = big) => {
    const p = await open('index.html', { ...opts, fixtures: { auth_is_logged_in: { value: false }, auth_login: login, ...fixtures } });
    await p.click('text=Sign in with Google');
    return p;
  };
  for (const theme of ['light', 'dark'])
    for (const [width, height] of SIZES) {
      const p = await gate({ error: unreachable }, { auth_get_backend_url: { value: 'https://api.orvo.ai' } }, { width, height, theme });
      await p.waitForSelector('[data-testid="backend-address"] input:not([disabled])');
      assert.equal(await p.inputValue('[data-testid="backend-address"] input'), 'https://api.orvo.ai');
      assert.match(
        await p.textContent('[data-testid="backend-address"]'),
        /Recording works without signing in: .*Recording On.* tray menu/,
      );
      assert.deepEqual(await p.evaluate(layoutFaults, MIN_TEXT_WIDTH), [], `${width} × ${height}`);
      await screenshot(p, `main-gate-offline-${width}x${height}-${theme}`);
      await p.closeAll();
    }

  // The address typed is saved as given (trimmed), then the sign-in runs again with it.
  const p = await gate({ error: unreachable }, { auth_get_backend_url: { value: 'https://api.orvo.ai' } });
  await p.fill('[data-testid="backend-address"] input', '  http://127.0.0.1:8000/  ');
  await p.click('text=Save and try again');
  await until(p, () => window.__bridge.named('auth_login').length === 2, null, 'the second sign-in');
  assert.deepEqual(
    (await calls(p, 'auth_set_backend_url')).map((c) => c.args),
    [{ url: 'http://127.0.0.1:8000/' }],
  );
  await p.waitForSelector('[data-testid="backend-address"]');
  assert.deepEqual(p.errors, []);
  await p.closeAll();

  // A failed save says why and tries nothing; another failure than an unreachable service offers no address.
  const q = await gate({ error: unreachable }, { auth_set_backend_url: { error: 'Read-only file system' } });
  await q.click('text=Save and try again');
  await q.waitForSelector('[data-testid="backend-address"] .error:has-text("Read-only file system")');
  assert.equal(await count(q, 'auth_login'), 1);
  await q.closeAll();
  const r = await gate({ error: 'Failed to open browser: no program to open web pages was found' });
  await r.waitForSelector('.gate .error');
  assert.equal(await r.locator('[data-testid="backend-address"]').count(), 0);
  await r.closeAll();
});

test('a check that never answers stops blocking once it is older than the time-out', async () => {
  const p = await open('index.html', { ...big, clock: true, fixtures: { check_for_update: { defer: true } } });
  await settle(p, shown, '.sidebar', 'sidebar');
  await p.clock.runFor(8200);
  assert.equal(await count(p, 'check_for_update'), 1, 'first check 8 s after the sidebar');
  await p.clock.runFor(30_000);
  await p.click('[data-testid="account-button"]');
  await p.click('text=Check for updates');
  assert.equal(await count(p, 'check_for_update'), 1, 'still running at 30 s');
  await p.clock.runFor(31_000);
  await p.click('[data-testid="account-button"]');
  await p.click('text=Check for updates');
  await settle(p, () => window.__bridge.named('check_for_update').length === 2, null, 'second check');
  // The lost check answering late changes nothing; the user's check reports its own answer.
  await p.evaluate(() => window.__bridge.release('check_for_update', 'update_available:9.9.9'));
  await p.evaluate(() => window.__bridge.release('check_for_update', 'unavailable'));
  await settle(p, () => document.querySelector('.toasts').textContent.includes('Update check failed'), null, 'failure toast');
  assert.equal(await p.locator('[data-testid="update-offer"]').count(), 0);
  assert.match(await p.textContent('.toasts'), /Couldn’t reach the update service/);
  // Toasts go after 4 s; the periodic check comes every 360 minutes.
  await p.clock.runFor(4100);
  assert.equal(await p.textContent('.toasts'), '');
  await p.clock.runFor(360 * MIN);
  assert.equal(await count(p, 'check_for_update'), 3);
  await p.closeAll();
});

test('a locked keyring: one banner alone, no sign-in gate; Try again goes on once the keyring opens', async () => {
  const locked =
    'Your data is encrypted with a key kept in your keyring (Secret Service), which is locked or cannot be read right now: ' +
    "Couldn't access platform secure storage: the keyring holding the item is locked. Nothing was lost. Unlock the keyring " +
    '(for example by logging in again or opening your keyring manager) and try again.';
  const p = await open('index.html', {
    ...big,
    clock: true,
    fixtures: { get_keyring_problem: { value: locked }, retry_keyring: { defer: true } },
  });
  await settle(p, shown, '[data-testid="keyring-problem"]', 'keyring banner');
  assert.equal(await p.locator('[data-banner="keyring"]').count(), 1);
  assert.match(await p.textContent('[data-banner="keyring"]'), /locked or cannot be read right now.*Nothing was lost/);
  assert.equal(await p.locator('[data-testid="sign-in-gate"]').count(), 0);
  assert.equal(await p.locator('.sidebar').count(), 0);
  for (const cmd of ['auth_is_logged_in', 'auth_get_user', 'get_status']) assert.equal(await count(p, cmd), 0, cmd);

  // Still locked: the text stays.
  await p.click('[data-banner="keyring"] button');
  await settle(p, () => document.querySelector('[data-banner="keyring"] button').disabled, null, 'busy');
  await p.evaluate((t) => window.__bridge.release('retry_keyring', t), locked);
  await settle(p, () => !document.querySelector('[data-banner="keyring"] button').disabled, null, 'answer');
  assert.equal(await p.locator('[data-testid="keyring-problem"]').count(), 1);
  // Opened: the window goes on as at a normal start.
  await p.click('[data-banner="keyring"] button');
  await p.evaluate(() => window.__bridge.release('retry_keyring', null));
  await settle(p, shown, '.sidebar', 'sidebar');
  assert.equal(await p.locator('[data-testid="keyring-problem"]').count(), 0);
  assert.equal(await count(p, 'auth_is_logged_in'), 1);
  assert.deepEqual(p.errors, []);
  await p.closeAll();
});

test('a keyring prompt: the window says to answer it and goes on once answered; a cancelled prompt is one banner', async () => {
  const pending =
    'Your keyring is asking for a password in a window of its own (for example "Choose password for new keyring"). ' +
    'ORVO.AI keeps the key of your data there: answer that window to go on. Nothing is lost meanwhile.';
  const refused =
    "Your keyring did not save ORVO.AI's key: its password window was cancelled, or it refused (The operation was cancelled). " +
    'Nothing was saved and nothing was lost; choose Try again to answer the keyring once more.';
  const p = await open('index.html', { ...big, clock: true, fixtures: { get_keyring_problem: { defer: true } } });
  // The first check answers before the prompt is up; the core then says the keyring changed.
  await settle(p, () => window.__bridge.pendingCount('get_keyring_problem') === 1, null, 'first check');
  await p.evaluate(() => window.__bridge.release('get_keyring_problem', null));
  await settle(p, shown, '.sidebar', 'sidebar');
  await fire(p, 'keyring-changed', null);
  await settle(p, () => window.__bridge.pendingCount('get_keyring_problem') === 1, null, 'check on change');
  await p.evaluate((t) => window.__bridge.release('get_keyring_problem', t), pending);
  await settle(p, shown, '[data-testid="keyring-problem"]', 'prompt banner');
  assert.match(await p.textContent('[data-banner="keyring"]'), /answer that window to go on/);
  assert.equal(await p.locator('.sidebar').count(), 0);

  // Cancelled: one banner that says so.
  await fire(p, 'keyring-changed', null);
  await settle(p, () => window.__bridge.pendingCount('get_keyring_problem') === 1, null, 'check after cancel');
  await p.evaluate((t) => window.__bridge.release('get_keyring_problem', t), refused);
  await settle(p, () => /was cancelled/.test(document.querySelector('[data-banner="keyring"]')?.textContent ?? ''), null, 'refused text');
  assert.equal(await p.locator('[data-banner="keyring"]').count(), 1);

  // Answered with a password: the window goes on without a restart.
  await fire(p, 'keyring-changed', null);
  await settle(p, () => window.__bridge.pendingCount('get_keyring_problem') === 1, null, 'check after answer');
  await p.evaluate(() => window.__bridge.release('get_keyring_problem', null));
  await settle(p, shown, '.sidebar', 'sidebar again');
  assert.equal(await p.locator('[data-testid="keyring-problem"]').count(), 0);
  assert.deepEqual(p.errors, []);
  await p.closeAll();
});

test('the recording state follows the core everywhere: a change made elsewhere, failing saves, a sleeping display', async () => {
  const p = await open('index.html', { ...big, fixtures: { get_status: { defer: true } } });
  const status = (over) => ({
    capture_mode: 'active_window',
    data_dir: '/d',
    failing: null,
    interval_secs: 5,
    max_storage_gb: 5,
    ocr_binary: '',
    paused: null,
    running: true,
    ...over,
  });
  // Every reader waiting for get_status gets `st`.
  const answer = (st) =>
    p.evaluate((s) => {
      while (window.__bridge.pendingCount('get_status') > 0) window.__bridge.release('get_status', s);
    }, st);
  const sidebar = () => p.textContent('[data-testid="capture"]');
  await until(p, () => window.__bridge.pendingCount('get_status') === 1, null, 'first read');
  await answer(status({ running: false }));
  await until(p, () => document.querySelector('[data-testid="capture"]').dataset.state === 'off', null, 'off');

  // The tray switched it on: the core says so, the sidebar reads it again.
  await fire(p, 'capture-status', null);
  await until(p, () => window.__bridge.pendingCount('get_status') === 1, null, 'read on change');
  await answer(status({}));
  await until(p, () => document.querySelector('[data-testid="capture"]').dataset.state === 'on', null, 'on');
  assert.match(await sidebar(), /Memory on.*Every 5 s/);

  const cases = [
    { over: { failing: 'Not saving: the disk is full' }, state: 'failing', text: /Memory failing.*Not saving: the disk is full/ },
    { over: { paused: 'Paused while the display sleeps' }, state: 'paused', text: /Memory paused.*Paused while the display sleeps/ },
    { over: {}, state: 'on', text: /Memory on.*Every 5 s/ },
  ];
  for (const c of cases) {
    await fire(p, 'capture-status', null);
    await until(p, () => window.__bridge.pendingCount('get_status') === 1, null, `read for ${c.state}`);
    await answer(status(c.over));
    await until(p, (s) => document.querySelector('[data-testid="capture"]').dataset.state === s, c.state, c.state);
    assert.match(await sidebar(), c.text);
  }

  // Settings' capture status follows the same changes.
  await p.click('.sidebar [data-view="settings"]');
  await until(p, () => window.__bridge.pendingCount('get_status') >= 1, null, 'settings read');
  await answer(status({}));
  await until(p, () => /Memory is on/.test(document.querySelector('[data-testid="capture-line"]')?.textContent ?? ''), null, 'settings on');
  await fire(p, 'capture-status', null);
  await until(p, () => window.__bridge.pendingCount('get_status') === 2, null, 'both read again');
  await answer(status({ failing: 'Not saving: the disk is full' }));
  await until(
    p,
    () =>
      /Memory is on · every 5 s · active window · Not saving: the disk is full/.test(
        document.querySelector('[data-testid="capture-line"]').textContent,
      ),
    null,
    'settings failing',
  );
  assert.deepEqual(p.errors, []);
  await p.closeAll();
});

test('an offered update installs with progress; a returning install is a failure; no checks while offered', async () => {
  const p = await open('index.html', {
    ...big,
    clock: true,
    fixtures: { check_for_update: { value: 'update_available:0.9.0' }, install_update: { defer: true } },
  });
  await settle(p, shown, '.sidebar', 'sidebar');
  await p.clock.runFor(8200);
  await settle(p, shown, '[data-testid="update-offer"]', 'offer');
  assert.match(await p.textContent('[data-testid="update-offer"]'), /0\.9\.0/);
  await p.click('text=Click to install and restart');
  await fire(p, 'update-progress', { downloaded: 512, total: 1024 });
  await settle(p, () => document.querySelector('[data-testid="update-offer"]').textContent.includes('50%'), null, '50%');
  await fire(p, 'update-progress', { downloaded: 4096, total: 1024 });
  await settle(p, () => document.querySelector('[data-testid="update-offer"]').textContent.includes('100%'), null, 'capped');
  await p.clock.runFor(360 * MIN);
  assert.equal(await count(p, 'check_for_update'), 1, 'no check while downloading');
  await p.evaluate(() => window.__bridge.release('install_update', 'unavailable'));
  await settle(p, () => document.querySelector('.toasts').textContent.includes('Install failed'), null, 'install failed');
  await p.clock.runFor(360 * MIN);
  assert.equal(await count(p, 'check_for_update'), 1, 'no check while offered');
  await p.closeAll();
});

test('account: re-read before expiry, empty answer signs out; Exit signs out', async () => {
  const p = await open('index.html', {
    ...big,
    clock: true,
    fixtures: { auth_get_user: { value: { id: 'u', name: 'Ada', email: 'ada@example.com', picture_url: null, expires_in: 70 } } },
  });
  await settle(p, shown, '.sidebar', 'sidebar');
  assert.equal(await count(p, 'auth_get_user'), 1);
  // 70 s left: read again at the 30 s floor (not 10 s), and again after each answer.
  await p.clock.runFor(29_000);
  assert.equal(await count(p, 'auth_get_user'), 1);
  await p.clock.runFor(1500);
  assert.equal(await count(p, 'auth_get_user'), 2);
  await p.clock.runFor(30_500);
  assert.equal(await count(p, 'auth_get_user'), 3);
  await p.click('[data-testid="account-button"]');
  await p.click('text=Exit');
  await settle(p, shown, '[data-testid="sign-in-gate"]', 'gate after exit');
  assert.equal(await count(p, 'auth_logout'), 1);
  await p.closeAll();

  const gone = await open('index.html', { ...big, clock: true, fixtures: { auth_get_user: { value: null } } });
  await settle(gone, shown, '[data-testid="sign-in-gate"]', 'gate for an empty answer');
  await gone.closeAll();
});

test('capture switch, permission banners and page-wide events', async () => {
  const p = await open('index.html', {
    ...big,
    fixtures: {
      get_status: { value: { running: false, interval_secs: 10 } },
      check_permissions: { value: { accessibility: false, screen_recording: false } },
    },
  });
  await p.waitForSelector('[data-testid="capture"]');
  await until(p, () => document.querySelector('[data-testid="capture"]').textContent.includes('Memory off'), null, 'memory off');
  assert.match(await p.textContent('[data-testid="capture"]'), /Click to start/);
  await p.click('[data-testid="capture"] button');
  await until(p, () => window.__bridge.named('start_capture').length === 1, null, 'start');
  await until(p, () => window.__bridge.named('get_status').length >= 2, null, 'status re-read');

  assert.match(
    await p.textContent('[data-banner="screen_recording"]'),
    /Screen recording is off — ORVO.AI can't capture your screen without it\./,
  );
  assert.match(await p.textContent('[data-banner="accessibility"]'), /Accessibility access is off/);
  await p.click('[data-banner="accessibility"] button');
  assert.deepEqual(
    (await calls(p, 'open_permission_settings')).map((c) => c.args),
    [{ kind: 'accessibility' }],
  );
  const checks = await count(p, 'check_permissions');
  await p.evaluate(() => window.dispatchEvent(new Event('focus')));
  await until(p, (n) => window.__bridge.named('check_permissions').length > n, checks, 'check on focus');

  await fire(p, 'navigate-to-voice-note', { audioSourceId: 7 });
  await p.waitForSelector('[data-testid="view-voice_notes"]');
  await fire(p, 'navigate-to-entity', { canonical_name: 'Orchard API' });
  await p.waitForSelector('[data-testid="view-knowledge"]');
  assert.equal(await p.getAttribute('.sidebar [data-view="knowledge"]', 'aria-current'), 'page');

  await fire(p, 'goal-updated', { label: 'Ship <b>it</b>', status: 'worked_on' });
  await until(p, () => document.querySelector('.toasts').textContent.includes('Goal achieved'), null, 'goal toast');
  assert.match(
    await p.textContent('.toasts'),
    /Ship <b>it<\/b> — (Nice work\.|Another one down\.|Solid progress\.|That's a wrap\.|Nailed it\.)/,
  );
  await fire(p, 'goal-updated', { label: 'Tests', status: 'in_progress' });
  await until(p, () => document.querySelector('.toasts').textContent.includes('Making progress'), null, 'progress toast');
  assert.deepEqual(p.errors, []);
  await p.closeAll();
});

test('screen recording granted after start offers a restart', async () => {
  const p = await open('index.html', { ...big, fixtures: { check_permissions: { defer: true } } });
  await until(p, () => window.__bridge.pendingCount('check_permissions') === 1, null, 'first check');
  await p.evaluate(() => window.__bridge.release('check_permissions', { accessibility: true, screen_recording: false }));
  await p.waitForSelector('[data-banner="screen_recording"]');
  await p.evaluate(() => window.dispatchEvent(new Event('focus')));
  await until(p, () => window.__bridge.pendingCount('check_permissions') === 1, null, 'focus check');
  await p.evaluate(() => window.__bridge.release('check_permissions', { accessibility: true, screen_recording: true }));
  await p.waitForSelector('[data-banner="granted"]');
  assert.equal(await p.locator('[data-banner="screen_recording"]').count(), 0);
  await p.click('[data-banner="granted"] button');
  await until(p, () => window.__bridge.named('restart_app').length === 1, null, 'restart');
  await p.closeAll();
});

test('files dropped on the window import exactly their paths, only on Voice Notes and not while recording', async () => {
  const p = await open('index.html', {
    ...big,
    fixtures: {
      voice_note_import: {
        value: [
          { status: 'imported', filename: 'a.m4a', reason: null },
          { status: 'rejected', filename: 'b.txt', reason: 'not audio' },
        ],
      },
    },
  });
  await p.waitForSelector('[data-testid="view-dashboard"]');
  const paths = ['/home/u/a.m4a', '/home/u/dir with space/b.txt'];
  await fire(p, 'drag-enter', { paths });
  assert.equal(await p.locator('[data-testid="drop-zone"]').count(), 0, 'no drop area on another view');
  await fire(p, 'drag-drop', { paths });
  await p.click('.sidebar [data-view="voice_notes"]');
  await p.waitForSelector('[data-testid="view-voice_notes"]');
  await fire(p, 'drag-enter', { paths });
  await p.waitForSelector('[data-testid="drop-zone"]');
  await fire(p, 'drag-leave', null);
  await until(p, () => !document.querySelector('[data-testid="drop-zone"]'), null, 'area cleared');
  await fire(p, 'drag-drop', { paths });
  await until(p, () => window.__bridge.named('voice_note_import').length === 1, null, 'import');
  assert.deepEqual(
    (await calls(p, 'voice_note_import')).map((c) => c.args),
    [{ paths }],
  );
  await until(p, () => document.querySelector('.toasts').textContent.includes('1 voice note added'), null, 'summary');
  await p.closeAll();
});

test('first-run wizard: permissions, memory start (20 shows as 15), privacy filter, own endpoint, Start Memory', async () => {
  const apps = [
    { id: { type: 'DesktopFileId', value: 'lumen.desktop' }, display_name: 'Lumen Browser', icon_data: null, aliases: ['lumen'] },
    { id: { type: 'DesktopFileId', value: 'harbor.desktop' }, display_name: 'Harbor Chat', icon_data: null, aliases: [] },
  ];
  const p = await open('index.html', {
    ...big,
    fixtures: {
      get_first_run_setup_done: { value: false },
      get_recording_start_settings: { value: { mode: 'remind', remind_after_min: 20 } },
      get_privacy_mode: { value: 'blacklist' },
      get_blocked_apps: { value: [] },
      get_allowed_apps: { value: [] },
      list_installed_apps: { value: apps },
      get_llm_settings: { value: { api_url: '', model: '', api_key: '', byok_enabled: false } },
      validate_llm_key: { defer: true },
    },
  });
  await p.waitForSelector('[data-testid="wizard"]');
  assert.equal(await p.locator('.sidebar').count(), 0);
  await until(p, () => document.querySelectorAll('.perm-row .pill.ok').length === 2, null, 'granted');
  assert.match(await p.textContent('[data-testid="wizard"]'), /Welcome to ORVO\.AI/);
  await p.click('text=Next');

  await p.waitForSelector('[data-testid="remind-after"]');
  assert.equal(await p.inputValue('[data-testid="remind-after"]'), '15');
  await p.selectOption('[data-testid="remind-after"]', '30');
  await p.click('[data-mode="auto"] input');
  assert.deepEqual(
    (await calls(p, 'set_recording_start_settings')).map((c) => c.args.settings),
    [
      { mode: 'remind', remind_after_min: 30 },
      { mode: 'auto', remind_after_min: null },
    ],
  );
  await p.click('text=Next');

  await p.waitForSelector('.app-list');
  await p.fill('.app-search', '%_*');
  await p.waitForSelector('text=No apps match');
  assert.equal(await p.locator('[data-testid="privacy-filter"] .error').count(), 0);
  await p.fill('.app-search', 'LUMEN');
  assert.equal(await p.locator('.app-list li').count(), 1);
  await p.click('.app-list li input');
  await p.click('[data-mode="whitelist"] input');
  await p.fill('.app-search', '');
  await p.click('.app-list li:has-text("Harbor Chat") input');
  assert.deepEqual(
    (await calls(p, 'set_blocked_apps')).map((c) => c.args.apps),
    [[apps[0].id]],
  );
  assert.deepEqual(
    (await calls(p, 'set_privacy_mode')).map((c) => c.args.mode),
    ['whitelist'],
  );
  assert.deepEqual(
    (await calls(p, 'set_allowed_apps')).map((c) => c.args.apps),
    [[apps[1].id]],
  );
  await p.click('text=Next');

  await p.click('[data-mode="byok"] input');
  await p.fill('input[name="apiUrl"]', 'https://llm.example/v1');
  await p.fill('input[name="apiKey"]', 'sk-test');
  const answers = [
    [{ ok: false, error: 'invalid_key', model_count: null }, 'Invalid API key'],
    [{ ok: false, error: 'url_required', model_count: null }, 'API URL is required'],
    [{ ok: false, error: 'endpoint_missing', model_count: null }, 'Endpoint not OpenAI-compatible'],
    [{ ok: false, error: 'unreachable', model_count: null }, 'URL unreachable'],
    [{ ok: false, error: 'http_500', model_count: null }, 'The endpoint answered HTTP 500'],
    [{ ok: true, error: null, model_count: 3 }, 'Connected · 3 models available'],
  ];
  for (const [reply, text] of answers) {
    await p.click('text=Test connection');
    await until(p, () => window.__bridge.pendingCount('validate_llm_key') === 1, null, 'key check');
    await p.evaluate((r) => window.__bridge.release('validate_llm_key', r), reply);
    await until(p, (t) => document.querySelector('[data-testid="key-check"]')?.textContent === t, text, text);
  }
  assert.deepEqual((await calls(p, 'validate_llm_key'))[0].args, { apiUrl: 'https://llm.example/v1', apiKey: 'sk-test' });
  await p.click('text=Save');
  await until(p, () => window.__bridge.named('update_byok_settings').length === 1, null, 'saved');
  assert.deepEqual((await calls(p, 'update_byok_settings'))[0].args, { apiUrl: 'https://llm.example/v1', model: '', apiKey: 'sk-test' });
  await p.click('text=Next');

  await p.waitForSelector("text=You're all set");
  await p.click('button:has-text("Start Memory")');
  await p.waitForSelector('.sidebar');
  const order = (await calls(p)).map((c) => c.cmd).filter((c) => c === 'start_capture' || c === 'mark_first_run_setup_done');
  assert.deepEqual(order, ['start_capture', 'mark_first_run_setup_done']);
  assert.deepEqual(p.errors, []);
  await p.closeAll();
});

test("the wizard's last step centres its choices in the card at every size", async () => {
  for (const theme of ['light', 'dark'])
    for (const [width, height] of SIZES) {
      const p = await open('index.html', { width, height, theme, fixtures: { get_first_run_setup_done: { value: false } } });
      await p.waitForSelector('[data-testid="wizard"]');
      while (!(await p.locator("text=You're all set").count())) await p.click('.wizard-nav button.primary:has-text("Next")');
      const centres = await p.evaluate(() => {
        const mid = (el) => {
          const r = el.getBoundingClientRect();
          return Math.round(r.left + r.width / 2);
        };
        return {
          card: mid(document.querySelector('.wizard-card')),
          buttons: [...document.querySelectorAll('.all-set .col button')].map(mid),
        };
      });
      assert.equal(centres.buttons.length, 3);
      for (const b of centres.buttons) assert.ok(Math.abs(b - centres.card) <= 2, `${width} × ${height}: ${JSON.stringify(centres)}`);
      await screenshot(p, `main-wizard-done-${width}x${height}-${theme}`);
      await p.closeAll();
    }
});

const EMBEDDING = {
  id: 'embedding',
  state: 'missing',
  folder: '/home/me/.tallowen/.embedding_cache/multilingual-e5-small-v1',
  files: ['model.onnx', 'tokenizer.json', 'config.json', 'tokenizer_config.json', 'special_tokens_map.json'],
  archive: 'multilingual-e5-small-v1.tgz',
  not_configured: 'no SHA-256 configured for multilingual-e5-small-v1.tgz',
};
const modelsWith = (embedding, setup_skipped = false) => ({ value: { models: [embedding], setup_skipped } });

test('the model panel without a model host: what the model is for, where its files go, offered once and beside the page', async () => {
  const p = await open('index.html', { ...big, fixtures: { local_models_status: modelsWith(EMBEDDING) } });
  await p.waitForSelector('[data-testid="model-dialog"]');
  const text = await p.textContent('[data-testid="model-dialog"]');
  assert.match(text, /Set up the analysis model/);
  assert.match(text, /analyse each hour and day/);
  assert.match(text, /recording and search still work/);
  assert.match(text, /\/home\/me\/\.tallowen\/\.embedding_cache\/multilingual-e5-small-v1/);
  assert.match(text, /model\.onnx, tokenizer\.json/);
  // No developer words up front, and no backdrop over the page: the views stay usable.
  assert.doesNotMatch(await p.innerText('[data-testid="model-dialog"]'), /model_host|SHA-256|settings file/);
  assert.equal(await p.locator('.modal-backdrop').count(), 0);
  assert.equal(await calls(p, 'prepare_ai_model').then((c) => c.length), 0, 'nothing to download from');
  await p.click('.sidebar [data-view="settings"]');
  await p.waitForSelector('[data-testid="view-settings"]');
  await screenshot(p, 'main-model-panel-not-set-up');

  await p.click('[data-testid="model-dialog"] button:has-text("Open folder")');
  await until(p, () => window.__bridge.named('reveal_model_folder').length === 1, null, 'open folder');
  assert.deepEqual((await calls(p, 'reveal_model_folder'))[0].args, { id: 'embedding' });
  await p.click('button:has-text("I\'ve copied the files")');
  await p.waitForSelector('[data-testid="model-not-yet"]');
  await p.click('[data-testid="model-dialog"] button:has-text("Skip")');
  await until(p, () => !document.querySelector('[data-testid="model-dialog"]'), null, 'closed');
  assert.equal((await calls(p, 'skip_model_setup')).length, 1);
  await p.closeAll();

  // Skipped once: not offered again at the next start or sign-in.
  const q = await open('index.html', { ...big, fixtures: { local_models_status: modelsWith(EMBEDDING, true) } });
  await q.waitForSelector('[data-testid="view-dashboard"]');
  await until(q, () => window.__bridge.named('local_models_status').length >= 1, null, 'status read');
  assert.equal(await q.locator('[data-testid="model-dialog"]').count(), 0);
  await q.closeAll();
});

test('model preparation with a model host: progress in MiB, failure in words with Retry and the folder; entity model indicator', async () => {
  const p = await open('index.html', {
    ...big,
    fixtures: { local_models_status: modelsWith({ ...EMBEDDING, not_configured: null }), prepare_ai_model: { defer: true } },
  });
  await p.waitForSelector('[data-testid="model-dialog"]');
  assert.match(await p.textContent('[data-testid="model-dialog"]'), /Getting the analysis model/);
  await fire(p, 'model-download-progress', { phase: 'downloading', percent: 40, downloaded_bytes: 52428800, total_bytes: 131072000 });
  await until(p, () => document.querySelector('[data-testid="model-dialog"]').textContent.includes('50.0 / 125.0 MiB'), null, 'MiB');
  await p.evaluate(() => window.__bridge.fail('prepare_ai_model', 'read response body: the transfer stalled'));
  await p.waitForSelector('[data-testid="model-dialog"] .error');
  assert.match(await p.textContent('[data-testid="model-failure"]'), /couldn't be downloaded.*Retry.*the transfer stalled/);
  await p.waitForSelector('[data-testid="model-folder-embedding"]');
  await screenshot(p, 'main-model-panel-failed');
  await p.click('button:has-text("Retry")');
  await until(p, () => window.__bridge.pendingCount('prepare_ai_model') === 1, null, 'retry');
  await p.evaluate(() => window.__bridge.release('prepare_ai_model', null));
  await until(p, () => !document.querySelector('[data-testid="model-dialog"]'), null, 'closed when ready');

  await fire(p, 'ner-model-progress', { phase: 'downloading', percent: 10 });
  await until(
    p,
    () => document.querySelector('[data-testid="ner-indicator"]')?.textContent.includes('Preparing smart highlights…'),
    null,
    'ner busy',
  );
  await fire(p, 'ner-model-progress', { phase: 'error', message: 'offline' });
  await until(
    p,
    () => document.querySelector('[data-testid="ner-indicator"]')?.textContent.includes("We'll try again next time you open the app."),
    null,
    'ner error',
  );
  await fire(p, 'ner-model-progress', { phase: 'ready', percent: 100 });
  await until(
    p,
    () => document.querySelector('[data-testid="ner-indicator"]')?.textContent.includes('Smart highlights ready'),
    null,
    'ner ready',
  );
  await until(p, () => !document.querySelector('[data-testid="ner-indicator"]'), null, 'ner gone');
  await p.closeAll();
});

test('the tour runs on sample data and writes nothing; the checklist offers Replay tour and Dismiss', async () => {
  const p = await open('index.html', {
    ...big,
    fixtures: {
      get_onboarding_state: { value: { tour_completed: false, dismissed: false, checklist: { first_capture: true } } },
      get_status: { value: { running: false, interval_secs: 10 } },
    },
  });
  await p.waitForSelector('[data-testid="checklist"]');
  assert.match(await p.textContent('[data-testid="checklist"]'), /1\/8/);
  await p.click('[data-testid="account-button"]');
  await p.click('[role="menuitem"]:has-text("Tour")');
  await p.click('text=Start tour');
  await p.waitForSelector('[data-testid="tour-step"][data-step="1"]');
  // The sample status says Memory runs; the switch does nothing during the tour.
  await until(p, () => document.querySelector('[data-testid="capture"]').dataset.running === 'true', null, 'sample status');
  await p.click('[data-testid="capture"] button', { force: true });
  for (let i = 2; i <= 12; i++) {
    await p.click('[data-testid="tour-step"] >> text=Next');
    await p.waitForSelector(`[data-testid="tour-step"][data-step="${i}"]`);
  }
  // On Voice Notes during the tour a dropped file reaches no writer.
  await p.click('.sidebar [data-view="voice_notes"]');
  await p.waitForSelector('[data-testid="view-voice_notes"]');
  await fire(p, 'drag-drop', { paths: ['/tmp/x.m4a'] });
  await p.click('[data-testid="tour-step"] >> text=Next');
  await p.click('[data-testid="tour-done"] >> text=Done');
  await until(p, () => window.__bridge.named('set_onboarding_state').length >= 1, null, 'saved');
  const writes = (await calls(p))
    .map((c) => c.cmd)
    .filter(
      (c) =>
        /^(start_capture|stop_capture|save_goals|set_|voice_note_(import|delete|start_recording|stop_recording|set_language|process_pending|enrich|retry))/.test(
          c,
        ) && c !== 'set_onboarding_state',
    );
  assert.deepEqual(writes, []);
  const saved = (await calls(p, 'set_onboarding_state')).at(-1).args.state;
  assert.equal(saved.tour_completed, true);
  // The views are back on real data: the switch shows the real status.
  await until(p, () => document.querySelector('[data-testid="capture"]').dataset.running === 'false', null, 'real status');

  await p.click('.checklist-head');
  await p.click('[data-testid="checklist"] >> text=Dismiss');
  await until(p, () => !document.querySelector('[data-testid="checklist"]'), null, 'dismissed');
  assert.equal((await calls(p, 'set_onboarding_state')).at(-1).args.state.dismissed, true);
  await p.closeAll();
});

test('the last item of "Get started" done, the checklist leaves and the account button stays in the window', async () => {
  const ids = ['first_capture', 'search_journal', 'explore_graph', 'connect_mcp', 'see_analytics', 'first_goal', 'try_assistant'];
  const checklist = Object.fromEntries(ids.map((id) => [id, true]));
  for (const theme of ['light', 'dark'])
    for (const [width, height] of SIZES) {
      const p = await open('index.html', {
        width,
        height,
        theme,
        fixtures: { get_onboarding_state: { value: { tour_completed: true, dismissed: false, checklist } } },
      });
      await p.waitForSelector('[data-testid="checklist"]');
      assert.match(await p.textContent('[data-testid="checklist"]'), /7\/8/);
      await p.click('.sidebar [data-view="settings"]');
      await until(p, () => !document.querySelector('[data-testid="checklist"]'), null, 'the checklist left');
      assert.equal((await calls(p, 'set_onboarding_state')).at(-1).args.state.checklist.check_privacy, true);
      const account = await p.locator('[data-testid="account-button"]').boundingBox();
      assert.ok(account.y + account.height <= height, `the account button at ${width} × ${height}`);
      await screenshot(p, `main-checklist-done-${width}x${height}-${theme}`);
      await p.closeAll();
    }
});

test('deep links: the address fragment and app links open their view with the payload', async () => {
  const p = await open('index.html#voice_notes?audioSourceId=12', { ...big });
  await p.waitForSelector('[data-testid="view-voice_notes"]');
  await p.evaluate(() => window.dispatchEvent(new CustomEvent('orvo-internal-link', { detail: '#knowledge?entityName=Orchard%20API' })));
  await p.waitForSelector('[data-testid="view-knowledge"]');
  await p.evaluate(() => (location.hash = '#nowhere'));
  await p.waitForTimeout(50);
  assert.equal(await p.locator('[data-testid="view-knowledge"]').count(), 1, 'an unknown view changes nothing');
  await p.closeAll();
});

test('main page in both themes', async () => {
  for (const theme of ['light', 'dark']) {
    const p = await open('index.html', {
      ...big,
      theme,
      fixtures: {
        get_status: { value: { running: true, interval_secs: 10 } },
        check_permissions: { value: { accessibility: false, screen_recording: true } },
      },
    });
    await p.waitForSelector('[data-testid="capture"][data-running="true"]');
    await screenshot(p, `main-shell-${theme}`);
    await p.closeAll();
    const g = await open('index.html', { ...big, theme, fixtures: { auth_is_logged_in: { value: false } } });
    await g.waitForSelector('[data-testid="sign-in-gate"]');
    await screenshot(g, `main-gate-${theme}`);
    await g.closeAll();
  }
  const w = await open('index.html', { ...big, fixtures: { get_first_run_setup_done: { value: false } } });
  await w.waitForSelector('.perm-row');
  await screenshot(w, 'main-wizard');
  await w.closeAll();
});
