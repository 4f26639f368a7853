import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { calls, open, screenshot, start, stop, until } from './support/harness.mjs';
import { addDays, EVIL, heatCells, TODAY } from './support/day-fixtures.mjs';
import { SIZES } from './support/layout.mjs';
import { importModule } from './support/modules.mjs';

let rows;
before(async () => {
  rows = await importModule('pages/main/views/history-rows.ts');
  await start();
});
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
  const p = await open('index.html', { width: 1200, height: 800, ...opts, fixtures });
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

test('a record whose picture was not kept says so calmly; a real failure still shows its text', async () => {
  const p = await openHistory({ get_recent_records: { value: recs(1, 3) }, read_screenshot: { error: 'No such file or directory' } });
  await p.click('.history-rec >> nth=0');
  await p.waitForSelector('[data-testid="record-detail"] [data-testid="no-picture"]');
  assert.equal(await p.textContent('[data-testid="no-picture"]'), 'No picture kept for this record');
  assert.equal(await p.locator('[data-testid="record-detail"] .error, [data-testid="record-detail"] [role="alert"]').count(), 0);
  // The record's text is still there.
  assert.match(await p.textContent('[data-testid="record-detail"] .ocr'), /invoice total|img/);
  await p.closeAll();

  const q = await openHistory({ get_recent_records: { value: recs(1, 3) }, read_screenshot: { error: 'Permission denied' } });
  await q.click('.history-rec >> nth=0');
  await q.waitForSelector('[data-testid="record-detail"] .error:has-text("Permission denied")');
  assert.deepEqual(q.errors, []);
  await q.closeAll();
});

test("a record's text keeps the screen's lines: rows of blocks top to bottom, a row's blocks left to right", () => {
  const b = (text, x1, y1, x2, y2) => ({ text, bbox: [x1, y1, x2, y2] });
  const cases = [
    ['no blocks: the text as stored', { ocr_text: 'as stored', ocr_blocks: [] }, 'as stored'],
    [
      'a terminal, one block a line',
      {
        ocr_text: '$ make test ok 1 - parses ok 2 - merges',
        ocr_blocks: [b('ok 1 - parses', 0, 20, 120, 36), b('$ make test', 0, 0, 100, 16), b('ok 2 - merges', 0, 40, 120, 56)],
      },
      '$ make test\nok 1 - parses\nok 2 - merges',
    ],
    [
      'table cells a few pixels apart share their row, left to right',
      {
        ocr_text: 'Name Total Ann 12',
        ocr_blocks: [b('Total', 200, 3, 260, 19), b('Name', 0, 0, 60, 16), b('12', 200, 24, 230, 40), b('Ann', 0, 22, 40, 38)],
      },
      'Name Total\nAnn 12',
    ],
  ];
  for (const [what, rec, want] of cases) assert.equal(rows.recordLines(rec), want, what);
});

test('consecutive captures of one window are one row with their time span; each capture stays reachable', async () => {
  const at = (min, sec) => `${TODAY}T10:${String(min).padStart(2, '0')}:${String(sec).padStart(2, '0')}`;
  const capture = (i, app, title, extra = {}) => {
    const s = 8 * 60 + 65 - i * 5;
    return {
      timestamp: 1_800_000_000 - i * 5,
      datetime: at(Math.floor(s / 60), s % 60),
      app,
      window_title: title,
      screenshot_path: '',
      ocr_text: `capture ${i}`,
      ocr_blocks: [],
      screen_hash: i,
      ...extra,
    };
  };
  const terminal = {
    ocr_text: '$ make test ok 1 - parses ok 2 - merges',
    ocr_blocks: [
      { text: '$ make test', bbox: [0, 0, 100, 16] },
      { text: 'ok 1 - parses', bbox: [0, 20, 120, 36] },
      { text: 'ok 2 - merges', bbox: [0, 40, 120, 56] },
    ],
  };
  // Fourteen captures of one terminal 5 s apart (10:08:00 to 10:09:05), then another window, then
  // the terminal again: three rows.
  const list = [
    ...Array.from({ length: 14 }, (_, i) => capture(i, 'Busyterm', 'Shuffled', i === 0 ? terminal : {})),
    capture(14, 'Quillpad', 'Notes'),
    capture(15, 'Busyterm', 'Shuffled'),
  ];
  for (const theme of ['light', 'dark'])
    for (const [width, height] of SIZES) {
      const p = await openHistory({ get_recent_records: { value: list } }, { width, height, theme, locale: 'en-GB' });
      await p.waitForSelector('.history-rec');
      const shown = await p.locator('.history-rec').allTextContents();
      assert.equal(shown.length, 3, shown.join(' | '));
      assert.match(shown[0], /^10:08–10:09.*Busyterm.*Shuffled.*×14$/);
      assert.match(shown[1], /^10:07.*Quillpad/);
      await p.click('.history-rec >> nth=0');
      await p.waitForSelector('[data-testid="record-detail"] .ocr');
      assert.equal(await p.textContent('[data-testid="record-detail"] .ocr'), '$ make test\nok 1 - parses\nok 2 - merges');
      assert.match(await p.textContent('[data-testid="record-detail"]'), /10:09 · 14 captures, 10:08–10:09/);
      assert.equal(await p.textContent('[data-testid="capture-index"]'), 'Capture 14 of 14');
      await screenshot(p, `history-grouped-${width}x${height}-${theme}`);
      await p.click('[data-testid="record-detail"] button:has-text("Earlier")');
      assert.equal(await p.textContent('[data-testid="capture-index"]'), 'Capture 13 of 14');
      assert.equal(await p.textContent('[data-testid="record-detail"] .ocr'), 'capture 1');
      assert.deepEqual(p.errors, []);
      await p.closeAll();
    }
});
