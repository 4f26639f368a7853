import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { calls, open, screenshot, start, stop, until } from './support/harness.mjs';
import { addDays, anchor, dailyMetrics, EVIL, metricsRange, PNG_B64, records, TODAY } from './support/day-fixtures.mjs';
import { ALL_VIEWS } from './support/all-views.mjs';
import { layoutFaults, MIN_TEXT_WIDTH, SIZES } from './support/layout.mjs';

before(start);
after(stop);

const ICON = 'data:image/png;base64,' + PNG_B64;

function full(over = {}) {
  return {
    get_daily_analytics: { value: { metrics: dailyMetrics(TODAY), clusters: [], blocks: [], deep_work: [] } },
    get_hourly_anchors: { value: [anchor(9, 1, 'Async handlers'), anchor(9, 2, 'Code review', { duration_min: 15 }), anchor(11, 1, EVIL)] },
    get_hourly_problems: { value: [{ hour: 10, kind: 'error', attempts: 3, retryable: false, next_attempt_ts: null }] },
    get_daily_summary: {
      value: {
        bullets: ['Moved handlers to async.', EVIL],
        archetype: { title: 'The Builder', tags: ['deep', 'steady'], description: 'Long stretches of making.' },
        computed_at: 1,
        main_insight: 'Mornings carried the deep work.',
        main_open_question: 'Which handler still blocks?',
      },
    },
    get_app_icon: { value: ICON },
    load_goals: {
      value: [
        { id: 'g1', label: 'Finish the migration', status: 'worked_on' },
        { id: 'g2', label: 'Write the docs' },
      ],
    },
    list_entities_summary: {
      value: [
        {
          canonical_name: 'Orchard API',
          entity_type: 'project',
          sources_count: 4,
          last_updated: Math.floor(Date.now() / 1000) - 60,
          brief_def: 'The API',
        },
      ],
    },
    get_recent_records: { value: records(3) },
    get_metrics_range: { value: metricsRange(TODAY, 12) },
    get_user_profile: { value: { name: 'Mira', role: null } },
    get_mcp_status: {
      value: {
        running: false,
        endpoint: 'http://127.0.0.1:8787/mcp',
        port: 8787,
        token: 't',
        last_error: null,
        tools: [],
        ever_enabled: false,
        writes_enabled: false,
      },
    },
    start_mcp_server: {
      value: {
        running: true,
        endpoint: 'http://127.0.0.1:8787/mcp',
        port: 8787,
        token: 't',
        last_error: null,
        tools: [],
        ever_enabled: true,
        writes_enabled: false,
      },
    },
    daily_image_get: { value: { date: TODAY, image_path: '/data/images/today.png', generated_at: 1, status: 'ok' } },
    daily_image_read_png: { value: PNG_B64 },
    ...over,
  };
}

const text = (p, sel) => p.locator(sel).textContent();

test('dashboard shows the day: focus score, timeline, summary, apps with icons, goals, entities, image, MCP', async () => {
  const p = await open('index.html', { fixtures: full(), width: 1200, height: 900 });
  await p.waitForSelector('[data-testid="view-dashboard"] .anchor');
  assert.match(await text(p, 'h2'), /, Mira$/);
  // 120.04 min deep work, 8.25 switches/hr, 30 % fragmentation → 53.
  assert.match(await text(p, '[data-testid="focus-score"]'), /53\s*\/ 100/);
  assert.match(await text(p, '[data-testid="focus-score"]'), /Focus score: low → high/);
  const timeline = await text(p, '[data-testid="timeline"]');
  assert.match(timeline, /Async handlers/);
  assert.match(timeline, /Code review/);
  assert.ok(timeline.includes(EVIL), 'an LLM label shows as text');
  assert.equal(await p.locator('.timeline .tl-hour').count(), 11, '08:00 to 18:00');
  assert.equal(await p.locator('.timeline .tl-hour.tl-error').getAttribute('data-hour'), '10');
  const summary = await text(p, '[data-testid="summary"]');
  for (const s of [
    'Archetype',
    'The Builder',
    'Lingering insight',
    'Mornings carried the deep work.',
    'Open question',
    'Which handler still blocks?',
    EVIL,
  ])
    assert.ok(summary.includes(s), s);
  assert.match(await text(p, '[data-testid="top-apps"]'), /Top Apps Today[\s\S]*Fernterm[\s\S]*3h 20m/);
  await until(p, () => document.querySelectorAll('[data-testid="top-apps"] img.app-icon').length === 3, null, 'icons');
  assert.deepEqual((await calls(p, 'get_app_icon')).map((c) => c.args.appName).sort(), ['Fernterm', 'Harbor Chat', 'Lumen Browser']);
  assert.match(await text(p, '[data-testid="goals"]'), /Today's Goals[\s\S]*Finish the migration[\s\S]*Done[\s\S]*Write the docs/);
  assert.match(await text(p, '[data-testid="entities"]'), /Orchard API/);
  await until(
    p,
    () => document.querySelector('[data-testid="daily-image"] img')?.getAttribute('src')?.startsWith('data:image/png;base64,iVBOR'),
    null,
    'image of the day',
  );
  assert.deepEqual((await calls(p, 'daily_image_read_png'))[0].args, { date: TODAY });
  assert.match(await text(p, '[data-testid="recent-records"]'), /Window 0/);
  assert.equal(await p.evaluate(() => window.__pwned), undefined);
  // All the day's readers were asked for today.
  for (const c of [
    'get_daily_analytics',
    'get_hourly_anchors',
    'get_hourly_problems',
    'get_daily_summary',
    'load_goals',
    'daily_image_get',
  ]) {
    assert.deepEqual((await calls(p, c))[0].args, { date: TODAY }, c);
  }
  assert.deepEqual((await calls(p, 'get_metrics_range'))[0].args, { from: addDays(TODAY, -29), to: TODAY });

  await p.click('[data-testid="daily-image"] button:has-text("Copy image")');
  await until(p, () => window.__bridge.named('copy_png_to_clipboard').length === 1, null, 'copy');
  assert.equal((await calls(p, 'copy_png_to_clipboard'))[0].args.dataUrl, ICON);
  await p.click('[data-testid="daily-image"] button:has-text("Share")');
  await until(p, () => window.__bridge.named('open_external_url').length === 1, null, 'share');
  assert.match((await calls(p, 'open_external_url'))[0].args.url, /^https:\/\/.*The%20Builder/);

  await p.click('[data-testid="mcp-card"] button:has-text("Start")');
  await p.waitForSelector('[data-testid="mcp-card"] button:has-text("Stop")');
  assert.match(await text(p, '[data-testid="mcp-card"]'), /Running/);

  await p.evaluate(() => window.scrollTo(0, 0));
  await screenshot(p, 'main-dashboard-light');
  assert.deepEqual(p.errors, []);
  await p.closeAll();
});

test('dashboard in the dark theme', async () => {
  const p = await open('index.html', { fixtures: full(), width: 1200, height: 900, theme: 'dark' });
  await p.waitForSelector('[data-testid="view-dashboard"] .anchor');
  await until(p, () => document.querySelector('[data-testid="daily-image"] img'), null, 'image');
  await screenshot(p, 'main-dashboard-dark');
  await p.closeAll();
});

test('a failed hour offers "Retry this hour": success reloads the day, a refusal shows its text', async () => {
  const p = await open('index.html', { fixtures: full({ hourly_recompute: { defer: true } }), width: 1200, height: 900 });
  await p.waitForSelector('[data-testid="hour-problem"]');
  assert.match(await text(p, '[data-testid="hour-problem"]'), /failed after 3 attempts/);
  await p.click('button:has-text("Retry this hour")');
  await until(p, () => window.__bridge.pendingCount('hourly_recompute') === 1, null, 'recompute');
  assert.deepEqual((await calls(p, 'hourly_recompute'))[0].args, { date: TODAY, hour: 10 });
  assert.equal(await p.locator('button:has-text("Retrying…")').count(), 1);
  await p.evaluate(() => window.__bridge.release('hourly_recompute', null));
  await until(
    p,
    () => window.__bridge.named('get_hourly_anchors').length === 2 && window.__bridge.named('get_hourly_problems').length === 2,
    null,
    'reload',
  );

  await p.click('button:has-text("Retry this hour")');
  await until(p, () => window.__bridge.pendingCount('hourly_recompute') === 1, null, 'second recompute');
  await p.evaluate(() => window.__bridge.fail('hourly_recompute', 'the endpoint refused the API key'));
  await p.waitForSelector('.hour .error:has-text("the endpoint refused the API key")');
  assert.deepEqual(p.errors, []);
  await p.closeAll();
});

test('a failed or waiting hour says why in words, and the failed one offers Retry', async () => {
  const problems = [
    {
      hour: 10,
      kind: 'error',
      attempts: 1,
      retryable: true,
      next_attempt_ts: null,
      reason: "the model's answer could not be read — retry",
    },
    {
      hour: 11,
      kind: 'missing',
      attempts: 0,
      retryable: true,
      next_attempt_ts: null,
      reason: 'no language model is set up — sign in or set your own endpoint under Settings → LLM',
    },
  ];
  const p = await open('index.html', { fixtures: full({ get_hourly_problems: { value: problems } }), width: 1200, height: 900 });
  await p.waitForSelector('[data-testid="hour-problem"]');
  assert.match(await text(p, '[data-testid="hour-problem"]'), /failed after 1 attempt: the model's answer could not be read — retry\./);
  assert.equal(await p.locator('.hour[data-hour="10"] button:has-text("Retry this hour")').count(), 1);
  assert.match(await text(p, '.hour[data-hour="11"] .problem'), /Waiting for analysis: no language model is set up/);
  assert.deepEqual(p.errors, []);
  await p.closeAll();
});

test('an empty today is still warming up; the image cannot be made yet', async () => {
  const p = await open('index.html', { width: 1200, height: 900 });
  await p.waitForSelector('[data-testid="warming-up"]');
  assert.match(await text(p, '[data-testid="warming-up"]'), /The day is still warming up/);
  assert.match(await text(p, '[data-testid="goals"]'), /No goals for this day/);
  assert.match(await text(p, '[data-testid="recent-records"]'), /No activity recorded yet/);
  assert.match(await text(p, '[data-testid="daily-image"]'), /Make a visual fingerprint of the day\?/);
  assert.ok(await p.locator('[data-testid="daily-image"] button:has-text("Generate")').isDisabled());
  assert.match(await text(p, '[data-testid="focus-score"]'), /—/);
  assert.deepEqual(p.errors, []);
  await p.closeAll();
});

test('an empty today without the analysis model says the model is missing, not that the hours are coming', async () => {
  for (const theme of ['light', 'dark'])
    for (const [width, height] of SIZES) {
      const p = await open('index.html', {
        width,
        height,
        theme,
        fixtures: {
          local_models_status: {
            value: {
              models: [
                {
                  id: 'embedding',
                  state: 'missing',
                  folder: '/m',
                  files: ['model.onnx'],
                  archive: 'multilingual-e5-small-v1.tgz',
                  not_configured: null,
                },
              ],
              setup_skipped: true,
            },
          },
        },
      });
      await p.waitForSelector('[data-testid="warming-up"][data-model="missing"]');
      const said = await text(p, '[data-testid="warming-up"]');
      assert.match(said, /The analysis model is not on this computer/);
      assert.doesNotMatch(said, /Each hour is analysed once it is over/);
      await p.locator('[data-testid="warming-up"]').scrollIntoViewIfNeeded();
      await screenshot(p, `dashboard-no-model-${width}x${height}-${theme}`);
      await p.closeAll();
    }
});

test('"Generate" needs an hour of analysed activity; it asks the core and shows the new picture', async () => {
  const fx = full({
    get_daily_analytics: { value: { metrics: dailyMetrics(TODAY, { total_sec: 3599 }), clusters: [], blocks: [], deep_work: [] } },
    daily_image_get: { value: null },
    daily_image_generate: { defer: true },
  });
  const p = await open('index.html', { fixtures: fx, width: 1200, height: 900 });
  await p.waitForSelector('[data-testid="daily-image"] button:has-text("Generate")');
  assert.ok(await p.locator('[data-testid="daily-image"] button:has-text("Generate")').isDisabled(), '59 min 59 s is not enough');
  await p.closeAll();

  fx.get_daily_analytics = { value: { metrics: dailyMetrics(TODAY, { total_sec: 3600 }), clusters: [], blocks: [], deep_work: [] } };
  const q = await open('index.html', { fixtures: fx, width: 1200, height: 900 });
  await q.waitForSelector('[data-testid="daily-image"] button:has-text("Generate"):not([disabled])');
  await q.click('[data-testid="daily-image"] button:has-text("Generate")');
  await until(q, () => window.__bridge.pendingCount('daily_image_generate') === 1, null, 'generate');
  await q.evaluate(() => window.__bridge.fail('daily_image_generate', 'backend: provider not configured on backend'));
  await q.waitForSelector('[data-testid="daily-image"] .error:has-text("backend: provider not configured on backend")');
  await q.click('[data-testid="daily-image"] button:has-text("Generate")');
  await until(q, () => window.__bridge.pendingCount('daily_image_generate') === 1, null, 'second generate');
  await q.evaluate(() => window.__bridge.release('daily_image_generate', null));
  await until(q, () => window.__bridge.named('daily_image_get').length === 2, null, 'image re-read');
  await q.closeAll();
});

test('day navigation asks for the chosen day and never passes today', async () => {
  const p = await open('index.html', { fixtures: full(), width: 1200, height: 900 });
  await p.waitForSelector('[data-testid="view-dashboard"] .anchor');
  assert.ok(await p.locator('button:has-text("Next day")').isDisabled());
  assert.equal(await p.locator('button:has-text("Back to today")').count(), 0);
  await p.click('button:has-text("Previous day")');
  const yesterday = addDays(TODAY, -1);
  await until(p, (d) => window.__bridge.named('get_daily_analytics').some((c) => c.args.date === d), yesterday, 'yesterday');
  assert.ok((await calls(p, 'get_hourly_problems')).some((c) => c.args.date === yesterday));
  assert.match(await text(p, '[data-testid="top-apps"] h3'), /^Top Apps$/);
  // A past day without a picture offers no Generate (the core only draws today).
  await p.click('button.day-label');
  await p.click(`.month-cal button[data-day="${addDays(TODAY, -2)}"]`);
  await until(p, (d) => window.__bridge.named('daily_image_get').some((c) => c.args.date === d), addDays(TODAY, -2), 'calendar pick');
  await p.click('button:has-text("Back to today")');
  await until(p, (d) => window.__bridge.named('get_daily_analytics').filter((c) => c.args.date === d).length === 2, TODAY, 'today again');
  assert.ok(await p.locator('button:has-text("Next day")').isDisabled());
  await p.closeAll();
});

test('a failing reader shows its message in place of its card; the rest of the day still shows', async () => {
  const p = await open('index.html', {
    fixtures: full({ get_daily_analytics: { error: 'not available yet' }, get_hourly_anchors: { error: 'database is locked' } }),
    width: 1200,
    height: 900,
  });
  await p.waitForSelector('[data-testid="timeline"] .error');
  assert.match(await text(p, '[data-testid="timeline"]'), /database is locked/);
  assert.match(await text(p, '[data-testid="focus-score"]'), /not available yet/);
  assert.match(await text(p, '[data-testid="summary"]'), /The Builder/);
  assert.deepEqual(p.errors, []);
  await p.closeAll();
});

test("Top Apps lists apps by time and, like Analytics' top entities, shows whole names at every size", async () => {
  const stored = [
    ['Lumen Browser', 3000],
    ['Harbor Terminal', 12000],
    ['Quillpad Notes', 5000],
  ];
  const fixtures = {
    ...ALL_VIEWS,
    get_daily_analytics: { value: { metrics: dailyMetrics(TODAY, { top_apps: stored }), clusters: [], blocks: [], deep_work: [] } },
  };
  const cut = (sel) =>
    document.querySelectorAll(sel).length > 0 &&
    [...document.querySelectorAll(sel)].filter((e) => e.scrollWidth > e.clientWidth + 1).map((e) => e.textContent);
  for (const theme of ['light', 'dark']) {
    const p = await open('index.html', { fixtures, width: 900, height: 650, theme });
    await p.waitForSelector('[data-testid="top-apps"] .app-name');
    assert.deepEqual(await p.$$eval('[data-testid="top-apps"] .app-name', (els) => els.map((e) => e.textContent)), [
      'Harbor Terminal',
      'Quillpad Notes',
      'Lumen Browser',
    ]);
    for (const [width, height] of SIZES) {
      await p.setViewportSize({ width, height });
      await p.locator('[data-testid="top-apps"]').scrollIntoViewIfNeeded();
      assert.deepEqual(await p.evaluate(cut, '[data-testid="top-apps"] .app-name'), [], `Top Apps at ${width} × ${height}`);
      await screenshot(p, `top-apps-${width}x${height}-${theme}`);
    }
    await p.click('.sidebar [data-view="pro_analytics"]');
    await p.waitForSelector('[data-testid="top-entities"] .entity-row-name');
    for (const [width, height] of SIZES) {
      await p.setViewportSize({ width, height });
      await p.locator('[data-testid="top-entities"]').scrollIntoViewIfNeeded();
      assert.deepEqual(await p.evaluate(cut, '[data-testid="top-entities"] .entity-row-name'), [], `top entities at ${width} × ${height}`);
      assert.deepEqual(await p.evaluate(layoutFaults, MIN_TEXT_WIDTH), []);
      await screenshot(p, `top-entities-${width}x${height}-${theme}`);
    }
    await p.closeAll();
  }
});
