import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { calls, open, screenshot, start, stop, until } from './support/harness.mjs';
import { SIZES } from './support/layout.mjs';
import { importModule } from './support/modules.mjs';

let model;
before(async () => {
  model = await importModule('pages/main/views/settings-model.ts');
  await start();
});
after(stop);

test('application categories survive the editor, alternatives included; bad names are refused', () => {
  const config = {
    categories: { Development: ['Fernterm', ['Code', 'code-oss']], Chat: ['Harbor Chat'], Empty: [] },
    non_work_categories: ['Chat'],
  };
  const rows = model.categoriesToForm(config);
  assert.deepEqual(rows, [
    { name: 'Development', apps: 'Fernterm\nCode | code-oss', nonWork: false },
    { name: 'Chat', apps: 'Harbor Chat', nonWork: true },
    { name: 'Empty', apps: '', nonWork: false },
  ]);
  assert.deepEqual(model.categoriesFromForm(rows), config);
  // Blank lines and stray separators do not make empty apps.
  assert.deepEqual(model.categoriesFromForm([{ name: ' Games ', apps: '\n | Steam |\n\n', nonWork: true }]), {
    categories: { Games: ['Steam'] },
    non_work_categories: ['Games'],
  });
  assert.equal(model.categoriesFromForm([{ name: ' ', apps: 'x', nonWork: false }]), "Category names can't be empty.");
  assert.equal(
    model.categoriesFromForm([
      { name: 'A', apps: '', nonWork: false },
      { name: 'A ', apps: '', nonWork: false },
    ]),
    'The category "A" appears twice.',
  );
  // Anything else than the stored form gives an empty editor, not a crash.
  assert.deepEqual(model.categoriesToForm(null), []);
});

const STATUS = {
  capture_mode: 'active_window',
  data_dir: '/home/me/.tallowen',
  interval_secs: 10,
  max_storage_gb: 20,
  ocr_binary: '/usr/lib/orvo/ocrdemo',
  running: true,
};
const FIXTURES = {
  get_status: { value: STATUS },
  get_nudge_settings: {
    value: { enabled: true, sensitivity: 'normal', tone: 'supportive', ignore_apps: ['Fernterm'], sync_with_pomodoro: false },
  },
  get_app_categories: { value: { categories: { Development: ['Fernterm'], Chat: ['Harbor Chat'] }, non_work_categories: ['Chat'] } },
  get_user_profile: {
    value: {
      created_at: 1_700_000_000,
      updated_at: 1_700_000_000,
      setup_dismissed: true,
      name: 'Ann',
      role: null,
      company_type: null,
      main_tasks: ['Reviews'],
      work_context: null,
      work_hours_start: 9,
      work_hours_end: 17,
      focus_goal: null,
      about: null,
    },
  },
  get_auto_goal_check: { value: true },
};

async function openSettings(fixtures = FIXTURES, { theme, before, width = 1200, height = 900 } = {}) {
  const p = await open('index.html', { fixtures, width, height, theme });
  if (before) await p.evaluate(before);
  await p.click('.sidebar [data-view="settings"]');
  await p.waitForSelector('[data-testid="view-settings"]');
  return p;
}

test('memory resolution presets, storage limit and data folder', async () => {
  const p = await openSettings({ ...FIXTURES, set_data_dir: { error: 'Path must be absolute' } });
  await p.waitForSelector('[data-testid="preset-10"][aria-pressed="true"]');
  const presets = await p.$$eval('.preset', (b) => b.map((x) => x.textContent));
  assert.deepEqual(presets, [
    'Light · 30 sSaves battery and disk, captures the essentials',
    'Balanced · 10 sBest mix of accuracy and system load',
    'Detailed · 5 sThe most thorough picture of your day',
  ]);
  await p.click('[data-testid="preset-30"]');
  await p.waitForSelector('[data-testid="preset-30"][aria-pressed="true"]');
  assert.deepEqual(
    (await calls(p, 'set_interval')).map((c) => c.args),
    [{ seconds: 30 }],
  );

  assert.match(await p.textContent('[data-testid="memory"]'), /Old days deleted when exceeded\./);
  const gb = 'input[aria-label="Storage limit in GB"]';
  await p.fill(gb, '0');
  await p.press(gb, 'Enter');
  await p.waitForSelector('[data-testid="memory"] .error:has-text("at least 1")');
  await p.fill(gb, '50');
  await p.press(gb, 'Enter');
  await until(p, () => window.__bridge.named('set_storage_limit').length === 1, null, 'storage limit');
  assert.deepEqual((await calls(p, 'set_storage_limit'))[0].args, { gb: 50 });

  const dir = 'input[aria-label="Data folder"]';
  assert.equal(await p.getAttribute(dir, 'placeholder'), '/home/you/.tallowen');
  assert.equal(await p.inputValue(dir), '');
  await p.fill(dir, 'relative/folder');
  await p.click('button:has-text("Use this folder")');
  await p.waitForSelector('[data-testid="memory"] .error:has-text("Path must be absolute")');
  assert.deepEqual((await calls(p, 'set_data_dir'))[0].args, { path: 'relative/folder' });
  assert.match(await p.textContent('[data-testid="capture-line"]'), /Memory is on · every 10 s · active window/);
  await p.closeAll();
});

test('own endpoint: the stored key stays in the core; the form sends a key only when one is typed', async () => {
  const stored = { api_url: 'https://llm.example/v1', model: 'm1', api_key: '••••••••cdef', api_key_set: true, byok_enabled: true };
  const p = await openSettings({
    ...FIXTURES,
    get_llm_settings: { value: stored },
    validate_llm_key: { value: { ok: true, error: null, model_count: 2 } },
  });
  const key = 'input[name="apiKey"]';
  await p.waitForSelector(key);
  assert.equal(await p.inputValue(key), '', 'the mask is not a key');
  assert.match(await p.getAttribute(key, 'placeholder'), /••••••••cdef/);
  await p.click('text=Test connection');
  await until(p, () => window.__bridge.named('validate_llm_key').length === 1, null, 'test');
  assert.deepEqual((await calls(p, 'validate_llm_key'))[0].args, { apiUrl: 'https://llm.example/v1' });
  await p.fill('input[name="model"]', 'm2');
  await p.click('.llm-endpoint button.primary');
  await until(p, () => window.__bridge.named('update_byok_settings').length === 1, null, 'save');
  assert.deepEqual((await calls(p, 'update_byok_settings'))[0].args, { apiUrl: 'https://llm.example/v1', model: 'm2' });
  // A typed key is sent once, then the field is empty again (the form reloads what is stored:
  // here the fixture's model).
  await p.fill(key, 'sk-new-key');
  await p.click('.llm-endpoint button.primary');
  await until(p, () => window.__bridge.named('update_byok_settings').length === 2, null, 'second save');
  assert.deepEqual((await calls(p, 'update_byok_settings'))[1].args, {
    apiUrl: 'https://llm.example/v1',
    model: 'm1',
    apiKey: 'sk-new-key',
  });
  await until(p, (k) => document.querySelector(k).value === '', key, 'field cleared');
  await p.closeAll();
});

test('distraction alerts: settings saved whole; notifications off shows the way to the system settings', async () => {
  const p = await openSettings(FIXTURES, {
    before: () => {
      window.__ORVO__.shell.invoke = async (op) => (op === 'notification|is_permission_granted' ? false : null);
    },
  });
  await p.waitForSelector('[data-testid="notifications-off"]:has-text("Notifications are off")');
  await p.click('[data-testid="notifications-off"] button:has-text("Open System Settings")');
  await until(p, () => window.__bridge.named('open_notification_settings').length === 1, null, 'open settings');

  await p.selectOption('select[aria-label="Sensitivity"]', 'strict');
  await p.fill('input[aria-label="App to ignore"]', 'Lumen Browser');
  await p.press('input[aria-label="App to ignore"]', 'Enter');
  await p.click('[data-testid="nudges"] label:has-text("Sync with Pomodoro") input');
  await until(p, () => window.__bridge.named('set_nudge_settings').length === 3, null, 'nudges saved');
  const last = (await calls(p, 'set_nudge_settings'))[2].args.settings;
  assert.deepEqual(last, {
    enabled: true,
    sensitivity: 'strict',
    tone: 'supportive',
    ignore_apps: ['Fernterm', 'Lumen Browser'],
    sync_with_pomodoro: true,
  });
  await p.closeAll();

  // With the permission granted (or the shell unable to tell) there is no banner.
  const q = await openSettings();
  await q.waitForSelector('[data-testid="nudge-enabled"]');
  assert.equal(await q.$('[data-testid="notifications-off"]'), null);
  await q.closeAll();
});

test('categories, profile and automatic goal checks are saved', async () => {
  const p = await openSettings();
  await p.waitForSelector('[data-testid="category"]');
  assert.match(await p.textContent('[data-testid="categories"]'), /Changes apply on next day analysis\./);
  await p.fill('textarea[aria-label="Apps in Development"]', 'Fernterm\nCode | code-oss');
  await p.click('[data-testid="categories-save"]');
  await until(p, () => window.__bridge.named('save_app_categories').length === 1, null, 'categories');
  assert.deepEqual((await calls(p, 'save_app_categories'))[0].args.config, {
    categories: { Development: ['Fernterm', ['Code', 'code-oss']], Chat: ['Harbor Chat'] },
    non_work_categories: ['Chat'],
  });

  await p.fill('input[aria-label="Role"]', '  Backend engineer ');
  await p.selectOption('select[aria-label="Work context"]', 'Remote');
  await p.fill('textarea[aria-label="Main tasks"]', 'Reviews\n\nOn-call');
  await p.click('[data-testid="profile-save"]');
  await until(p, () => window.__bridge.named('save_user_profile').length === 1, null, 'profile');
  assert.deepEqual((await calls(p, 'save_user_profile'))[0].args.profile, {
    ...FIXTURES.get_user_profile.value,
    role: 'Backend engineer',
    work_context: 'Remote',
    main_tasks: ['Reviews', 'On-call'],
  });
  await p.fill('input[aria-label="Work starts at"]', '25');
  await p.click('[data-testid="profile-save"]');
  await p.waitForSelector('[data-testid="profile"] .error:has-text("0 to 23")');
  assert.equal((await calls(p, 'save_user_profile')).length, 1);

  assert.equal(await p.isChecked('[data-testid="auto-goal-check"]'), true);
  await p.click('[data-testid="auto-goal-check"]');
  await until(p, () => window.__bridge.named('set_auto_goal_check').length === 1, null, 'goal check');
  assert.deepEqual((await calls(p, 'set_auto_goal_check'))[0].args, { enabled: false });
  assert.match(await p.textContent('[data-testid="goal-checks"]'), /After each hourly analysis, check if any goals were completed/);
  await p.closeAll();
});

test('colour scheme is stored in tl-theme, applied at once and announced to the other windows', async () => {
  const p = await openSettings(FIXTURES, { theme: 'light' });
  assert.deepEqual(await p.$$eval('[data-testid="theme"] button', (b) => b.map((x) => x.textContent)), ['Light', 'Dark', 'Auto']);
  await p.click('[data-testid="theme-dark"]');
  assert.deepEqual(await p.evaluate(() => [localStorage.getItem('tl-theme'), document.documentElement.dataset.theme]), ['dark', 'dark']);
  await p.click('[data-testid="theme-system"]');
  // The harness runs the browser in a light system scheme.
  assert.deepEqual(await p.evaluate(() => [localStorage.getItem('tl-theme'), document.documentElement.dataset.theme]), ['system', 'light']);
  assert.deepEqual(
    (await calls(p, 'emit')).map((c) => c.args),
    [
      { event: 'theme-changed', payload: 'dark' },
      { event: 'theme-changed', payload: 'system' },
    ],
  );
  // The account menu's switch and this one show the same choice.
  await p.click('[data-testid="account-button"]');
  await p.click('[data-testid="account-menu"] button:has-text("Dark")');
  assert.equal(await p.getAttribute('[data-testid="theme-dark"]', 'aria-pressed'), 'true');
  await p.closeAll();
});

test('readers that are not there yet show their errors while the rest of Settings works', async () => {
  const NA = (c) => ({ error: `not available yet: ${c}` });
  const p = await openSettings({
    get_status: FIXTURES.get_status,
    get_nudge_settings: NA('get_nudge_settings'),
    get_app_categories: NA('get_app_categories'),
    get_user_profile: NA('get_user_profile'),
    get_auto_goal_check: NA('get_auto_goal_check'),
  });
  for (const id of ['nudges', 'categories', 'profile', 'goal-checks'])
    await p.waitForSelector(`[data-testid="${id}"] .error:has-text("not available yet")`);
  await p.click('[data-testid="preset-5"]');
  await until(p, () => window.__bridge.named('set_interval').length === 1, null, 'interval');
  assert.deepEqual(p.errors, []);
  await p.closeAll();
});

test('local models: each with its state, and for a missing one its folder, its files and the setting that fetches it', async () => {
  const model = (id, state, dir, files, archive) => ({
    id,
    state,
    folder: `/home/me/.tallowen/${dir}`,
    files,
    archive,
    not_configured: state === 'missing' ? `no SHA-256 configured for ${archive}` : null,
  });
  const models = [
    model(
      'embedding',
      'missing',
      '.embedding_cache/multilingual-e5-small-v1',
      ['model.onnx', 'tokenizer.json'],
      'multilingual-e5-small-v1.tgz',
    ),
    model('entity', 'downloading', '.ner_cache/gliner-v1', ['models_quantized.onnx', 'tokenizer.json'], 'gliner-v1.tgz'),
    model('speech', 'present', '.whisper_cache/whisper-base-multilang-v1', ['ggml-base.bin'], 'whisper-base-multilang-v1.tgz'),
  ];
  const p = await openSettings({ ...FIXTURES, local_models_status: { value: { models, setup_skipped: true } } });
  await p.waitForSelector('[data-testid="local-models"] [data-testid="model-speech"]');
  const states = await p.$$eval('[data-testid="local-models"] [data-testid="model-state"]', (e) => e.map((x) => x.textContent));
  assert.deepEqual(states, ['Missing', 'Downloading…', 'Ready']);
  const missing = await p.textContent('[data-testid="model-embedding"]');
  assert.match(missing, /Analysis model[\s\S]*hours and days are not analysed/);
  assert.match(missing, /\.embedding_cache\/multilingual-e5-small-v1[\s\S]*model\.onnx, tokenizer\.json/);
  assert.match(
    await p.textContent('[data-testid="model-embedding"] [data-testid="model-setting"]'),
    /SHA-256 of multilingual-e5-small-v1\.tgz under "model_host"/,
  );
  // Only a missing model shows its folder.
  assert.equal(await p.locator('[data-testid="model-speech"] [data-testid="model-folder-speech"]').count(), 0);
  assert.equal(await p.locator('[data-testid="model-entity"] [data-testid="model-folder-entity"]').count(), 0);
  await p.click('[data-testid="model-folder-embedding"] button:has-text("Open folder")');
  await until(p, () => window.__bridge.named('reveal_model_folder').length === 1, null, 'open folder');
  await p.locator('[data-testid="local-models"]').scrollIntoViewIfNeeded();
  await screenshot(p, 'main-settings-local-models');
  await p.closeAll();
});

test('settings view in both themes: an unchecked radio or box is drawn in the card colour, a chosen one in the accent', async () => {
  for (const theme of ['light', 'dark']) {
    const p = await openSettings(FIXTURES, { theme });
    await p.waitForSelector('[data-testid="category"]');
    await p.waitForSelector('[data-testid="memory-start"] input[type="radio"]:checked');
    const look = await p.evaluate(() => {
      const colour = (name) => {
        const probe = document.createElement('div');
        probe.style.color = `var(${name})`;
        document.body.append(probe);
        const c = getComputedStyle(probe).color;
        probe.remove();
        return c;
      };
      const boxes = [...document.querySelectorAll('[data-testid="memory-start"] input, [data-testid="categories"] input[type="checkbox"]')];
      return {
        panel: colour('--panel'),
        accent: colour('--accent'),
        boxes: boxes.map((b) => [b.type, b.checked, getComputedStyle(b).backgroundColor]),
      };
    });
    for (const [type, checked] of [
      ['radio', false],
      ['radio', true],
      ['checkbox', false],
      ['checkbox', true],
    ]) {
      const seen = look.boxes.filter((b) => b[0] === type && b[1] === checked);
      assert.ok(seen.length > 0, `a ${checked ? 'checked' : 'unchecked'} ${type}`);
      for (const b of seen) assert.equal(b[2], checked ? look.accent : look.panel, `${theme}: ${b}`);
    }
    await screenshot(p, `main-settings-${theme}`);
    await p.closeAll();
  }
});

test('the wheel over a category box scrolls the page to its end; a box scrolls once it is focused', async () => {
  // Forty categories of raw application lists, each box holding more lines than it shows.
  const categories = Object.fromEntries(
    Array.from({ length: 40 }, (_, i) => [`category ${i + 1}`, Array.from({ length: 20 }, (_, j) => `app-${i}-${j}`)]),
  );
  const fixtures = { ...FIXTURES, get_app_categories: { value: { categories, non_work_categories: [] } } };
  const scrolled = (p) => p.evaluate(() => document.scrollingElement.scrollTop);
  for (const theme of ['light', 'dark'])
    for (const [width, height] of SIZES) {
      const p = await openSettings(fixtures, { theme, width, height });
      await p.waitForSelector('[data-testid="category"] textarea');
      const box = p.locator('[data-testid="category"] textarea').first();
      await box.scrollIntoViewIfNeeded();
      const r = await box.boundingBox();
      await p.mouse.move(r.x + r.width / 2, r.y + r.height / 2);
      const before = await scrolled(p);
      await p.mouse.wheel(0, 300);
      await until(p, (b) => document.scrollingElement.scrollTop > b, before, 'the page moved under the pointer');
      assert.equal(await box.evaluate((b) => b.scrollTop), 0, 'the unfocused box stays put');
      // Wheel on, the pointer staying where it is over box after box: the last card comes into view.
      const lastCardShown = () =>
        p.evaluate(() => document.querySelector('[data-testid="theme"]').getBoundingClientRect().bottom <= innerHeight);
      for (let i = 0; i < 80 && !(await lastCardShown()); i++) {
        const at = await scrolled(p);
        await p.mouse.wheel(0, 600);
        await until(
          p,
          (b) =>
            document.scrollingElement.scrollTop > b ||
            document.scrollingElement.scrollTop + innerHeight >= document.scrollingElement.scrollHeight - 1,
          at,
          'the page moved',
        );
      }
      assert.ok(await lastCardShown(), `the colour scheme card at ${width} × ${height}`);
      await screenshot(p, `settings-wheel-${width}x${height}-${theme}`);

      const last = p.locator('[data-testid="category"] textarea').last();
      await last.scrollIntoViewIfNeeded();
      await last.click();
      const page = await scrolled(p);
      const lr = await last.boundingBox();
      await p.mouse.move(lr.x + lr.width / 2, lr.y + lr.height / 2);
      await p.mouse.wheel(0, 60);
      await until(p, () => document.activeElement.scrollTop > 0, null, 'the focused box scrolls');
      assert.equal(await scrolled(p), page, 'the page stays while the focused box scrolls');
      assert.deepEqual(p.errors, []);
      await p.closeAll();
    }
});
