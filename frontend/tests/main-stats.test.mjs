// The figures the day views derive from the core's metrics, run in node on the bundled module.
import { before, test } from 'node:test';
import assert from 'node:assert/strict';
import { importModule } from './support/modules.mjs';

let s;
before(async () => {
  s = await importModule('pages/main/stats.ts');
});

const days = (list) => list.map(([date, value]) => ({ date, value }));

test('focus score: the worked example, clamping at both ends, and no data', () => {
  const cases = [
    [{ deep_work_total_min: 120.04, switches_per_hour: 8.25, fragmentation_pct: 30 }, 53],
    [{ deep_work_total_min: 600, switches_per_hour: 0, fragmentation_pct: 0 }, 100],
    [{ deep_work_total_min: 0, switches_per_hour: 45, fragmentation_pct: 95 }, 0],
    [{ deep_work_total_min: -5, switches_per_hour: -1, fragmentation_pct: -1 }, 50],
    [{}, 50],
    [null, null],
  ];
  for (const [m, want] of cases) assert.equal(s.focusScore(m), want, JSON.stringify(m));
});

test('streak, best day, share of strong days, weakest weekday', () => {
  // 2026-03-02 is a Monday.
  const table = [
    {
      name: 'streak ends at the newest day; a still-empty newest day does not break it',
      d: [
        ['2026-03-02', 40],
        ['2026-03-03', 60],
        ['2026-03-04', 55],
        ['2026-03-05', null],
      ],
      streak: 2,
      best: '2026-03-03',
      share: 67,
      weakest: 0,
    },
    {
      name: 'a gap inside the run breaks it; equal best days keep the earliest',
      d: [
        ['2026-03-02', 70],
        ['2026-03-03', null],
        ['2026-03-04', 70],
        ['2026-03-05', 52],
      ],
      streak: 2,
      best: '2026-03-02',
      share: 100,
      weakest: 3,
    },
    {
      name: 'a weak newest day means no streak; one weekday alone is not the weakest of anything',
      d: [
        ['2026-03-02', 80],
        ['2026-03-09', 30],
      ],
      streak: 0,
      best: '2026-03-02',
      share: 50,
      weakest: null,
    },
    { name: 'no data at all', d: [['2026-03-02', null]], streak: 0, best: null, share: null, weakest: null },
    { name: 'nothing', d: [], streak: 0, best: null, share: null, weakest: null },
  ];
  for (const c of table) {
    const d = days(c.d);
    assert.equal(s.streak(d), c.streak, c.name + ': streak');
    assert.equal(s.bestDay(d)?.date ?? null, c.best, c.name + ': best');
    assert.equal(s.shareAtLeast(d, 50), c.share, c.name + ': share');
    assert.equal(s.weakestWeekday(d)?.weekday ?? null, c.weakest, c.name + ': weakest');
  }
  // Unsorted input gives the same streak.
  assert.equal(
    s.streak(
      days([
        ['2026-03-04', 55],
        ['2026-03-02', 40],
        ['2026-03-03', 60],
      ]),
    ),
    2,
  );
});

test('only days with two hours of tracked time count', () => {
  const hist = [
    { date: '2026-03-02', data: { total_sec: 7199, deep_work_total_min: 240 } },
    { date: '2026-03-03', data: { total_sec: 7200, deep_work_total_min: 240, switches_per_hour: 20, fragmentation_pct: 60 } },
    { date: '2026-03-04', data: null },
  ];
  assert.deepEqual(
    s.focusDays(hist),
    days([
      ['2026-03-02', null],
      ['2026-03-03', 50],
      ['2026-03-04', null],
    ]),
  );
  assert.deepEqual(s.focusDays(null), []);
});

test('a day against the prior 7-day average ignores days without data and the day itself', () => {
  const d = days([
    ['2026-03-01', 90],
    ['2026-03-02', 40],
    ['2026-03-03', null],
    ['2026-03-08', 60],
    ['2026-03-09', 70],
  ]);
  assert.deepEqual(s.againstPriorWeek(d, '2026-03-09'), { value: 70, prior: 50, diff: 20 });
  assert.deepEqual(s.againstPriorWeek(d, '2026-03-20'), { value: null, prior: null, diff: null });
});

test('period ranges: Monday-to-Sunday weeks and calendar months across year ends and leap days', () => {
  const table = [
    ['day', '2026-03-04', '2026-03-04', '2026-03-04'],
    ['week', '2026-03-04', '2026-03-02', '2026-03-08'],
    ['week', '2026-03-08', '2026-03-02', '2026-03-08'],
    ['week', '2026-12-31', '2026-12-28', '2027-01-03'],
    ['month', '2028-02-10', '2028-02-01', '2028-02-29'],
    ['month', '2026-12-17', '2026-12-01', '2026-12-31'],
  ];
  for (const [mode, day, from, to] of table) assert.deepEqual(s.periodRange(mode, day), { from, to }, `${mode} ${day}`);
  assert.equal(s.daysBetween('2026-02-27', '2026-03-02').length, 4);
});

test('hour × weekday grid sums shares over days; hours without time and bad rows stay empty', () => {
  const cells = [
    { date: '2026-03-02', hour: 9, total_sec: 3600, engaged_sec: 3600, deep_sec: 1800 },
    { date: '2026-03-09', hour: 9, total_sec: 1200, engaged_sec: 0, deep_sec: 0 },
    { date: '2026-03-03', hour: 14, total_sec: 0, engaged_sec: 0, deep_sec: 0 },
    { date: 'not a day', hour: 9, total_sec: 100, engaged_sec: 100, deep_sec: 100 },
    { date: '2026-03-04', hour: 24, total_sec: 100, engaged_sec: 100, deep_sec: 100 },
  ];
  const eng = s.hourWeekdayGrid(cells, 'engagement');
  const foc = s.hourWeekdayGrid(cells, 'focus');
  assert.equal(eng[0][9], 75);
  assert.equal(foc[0][9], 38);
  assert.equal(eng[1][14], null);
  assert.equal(eng.flat().filter((v) => v !== null).length, 1);
  assert.deepEqual(
    [...s.engagementByDate(cells)],
    [
      ['2026-03-02', 100],
      ['2026-03-09', 0],
      ['not a day', 100],
      ['2026-03-04', 100],
    ],
  );
});
