import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { calls, open, screenshot, start, stop, until } from './support/harness.mjs';
import { addDays, EVIL, heatCells, TODAY } from './support/day-fixtures.mjs';

before(start);
after(stop);

const WEBP_B64 = 'UklGRiQAAABXRUJQVlA4IBgAAAAwAQCdASoBAAEAAQAcJaQAA3AA/v3AgAA=';

/// `n` records per day over `days` days, newest first, as get_recent_records answers.
function recs(days, n) {
  const out = [];
  for (let d = 0; d < days; d++) {
    const day = addDays(TODAY, -d);
    for (let i = 0; i < n; i++) {
      const mins = 23 * 60 - i * 7;
      out.push({
        timestamp: 1_800_000_000 - d * 86400 - i * 420,
        datetime: `${day}T${String(Math.floor(mins / 60)).padStart(2, '0')}:${String(mins % 60).padStart(2, '0')}:00`,
        app: i % 3 === 0 ? 'Quillpad' : 'Fernterm',
        window_title: `Doc ${d}-${i}`,
        screenshot_path: `/data/s/${d}-${i}.webp`,
        ocr_text: i === 1 ? `invoice total for day ${d}` : EVIL,
        ocr_blocks: [],
        screen_hash: i,
      });
    }
  }
  return out;
}

async function openHistory(fixtures, opts = {}) {
  const p = await open('index.html', { fixtures, width: 1200, height: 800, ...opts });
  await p.click('[data-testid="open-history"]');
  await p.waitForSelector('[data-testid="view-history"]');
  return p;
}

test('history lists records day by day, filters them, pages through them and shows a screenshot', async () => {
  const fixtures = {
    get_recent_records: { value: recs(3, 30) },
    read_screenshot: { value: WEBP_B64 },
    get_profile_data: {
      value: {
        work_profile: {},
        heatmap: heatCells(10),
        trends: {},
        baseline: [],
        target_date: TODAY,
        norm_days: 0,
        analyzed_dates: [TODAY],
      },
    },
  };
  const p = await openHistory(fixtures);
  await p.waitForSelector('.history-rec');
  assert.deepEqual((await calls(p, 'get_recent_records')).at(-1).args, { limit: 500 });
  assert.deepEqual((await calls(p, 'get_profile_data'))[0].args, { days: 30 });
  await p.waitForSelector('[data-testid="engagement-spark"] svg');
  assert.equal(await p.locator('.history-rec').count(), 50);
  assert.deepEqual(await p.locator('.history-day').evaluateAll((els) => els.map((e) => e.dataset.day)), [TODAY, addDays(TODAY, -1)]);
  assert.match(await p.locator('[data-testid="page"]').textContent(), /Page 1 of 2/);
  await p.click('button:has-text("Next")');
  assert.equal(await p.locator('.history-rec').count(), 40);
  assert.match(await p.locator('[data-testid="page"]').textContent(), /Page 2 of 2/);
  assert.ok(await p.locator('button:has-text("Next")').isDisabled());
  await p.click('button:has-text("Prev")');
  assert.equal(await p.locator('.history-rec').count(), 50);

  // Every word must match somewhere in the text, application or window title.
  await p.fill('.history-filter', 'INVOICE day 2');
  await until(p, () => document.querySelectorAll('.history-rec').length === 1, null, 'filtered');
  assert.match(await p.locator('.history-rec').textContent(), /Doc 2-1/);
  await p.fill('.history-filter', 'quillpad doc 0-');
  await until(p, () => document.querySelectorAll('.history-rec').length === 10, null, 'app filter');
  // Symbols only: nothing, and no error.
  for (const q of ['%%%', '"*()', '-- ;']) {
    await p.fill('.history-filter', q);
    await p.waitForSelector('.empty:has-text("No records match")');
    assert.equal(await p.locator('.error').count(), 0);
  }
  await p.fill('.history-filter', '');
  await until(p, () => document.querySelectorAll('.history-rec').length === 50, null, 'cleared');

  await p.click('.history-rec >> nth=0');
  await p.waitForSelector('[data-testid="record-detail"] img.shot');
  assert.equal(await p.locator('img.shot').getAttribute('src'), 'data:image/webp;base64,' + WEBP_B64);
  assert.deepEqual((await calls(p, 'read_screenshot'))[0].args, { path: '/data/s/0-0.webp' });
  // Screen text is shown as text.
  assert.equal(await p.locator('.ocr').textContent(), EVIL);
  assert.equal(await p.evaluate(() => window.__pwned), undefined);
  await screenshot(p, 'main-history-light');
  assert.deepEqual(p.errors, []);
  await p.closeAll();
});

test('paging past the loaded records asks the core for more', async () => {
  const fixtures = { get_recent_records: { value: recs(1, 500).map((r, i) => ({ ...r, window_title: `W${i}` })) } };
  const p = await openHistory(fixtures);
  await p.waitForSelector('.history-rec');
  assert.match(await p.locator('[data-testid="page"]').textContent(), /Page 1 of 10\+/);
  for (let i = 0; i < 9; i++) await p.click('button:has-text("Next")');
  assert.ok(!(await calls(p, 'get_recent_records')).some((c) => c.args.limit > 500));
  await p.click('button:has-text("Next")');
  await until(p, () => window.__bridge.named('get_recent_records').some((c) => c.args.limit === 1000), null, 'more records');
  await p.closeAll();
});

test('history: empty, failing and missing screenshots; dark theme', async () => {
  const p = await openHistory({});
  await p.waitForSelector('.empty:has-text("No activity recorded yet")');
  await p.closeAll();

  const q = await openHistory({ get_recent_records: { error: 'not available yet' } });
  await q.waitForSelector('.error:has-text("not available yet")');
  await q.closeAll();

  const r = await openHistory({ get_recent_records: { value: recs(1, 3) }, read_screenshot: { value: '' } }, { theme: 'dark' });
  await r.click('.history-rec >> nth=0');
  await r.waitForSelector('[data-testid="record-detail"] .empty:has-text("No screenshot for this record")');
  await screenshot(r, 'main-history-dark');
  assert.deepEqual(r.errors, []);
  await r.closeAll();
});
