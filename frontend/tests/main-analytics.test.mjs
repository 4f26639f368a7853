import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { calls, open, screenshot, start, stop, until } from './support/harness.mjs';
import { addDays, anchor, dailyMetrics, EVIL, heatCells, TODAY } from './support/day-fixtures.mjs';

before(start);
after(stop);

const weekday = (day) => {
  const [y, m, d] = day.split('-').map(Number);
  return (new Date(y, m - 1, d).getDay() + 6) % 7;
};

// Scores by construction (no switches, 60 % fragmentation → 30 + deep minutes × 100 / 480):
// Mondays 30, other days 50, one day about ten days ago (never a Monday) 80.
const BEST = weekday(addDays(TODAY, -10)) === 0 ? addDays(TODAY, -11) : addDays(TODAY, -10);
function histDay(date) {
  const deep = date === BEST ? 240 : weekday(date) === 0 ? 0 : 96;
  return dailyMetrics(date, { deep_work_total_min: deep, switches_per_hour: 0, fragmentation_pct: 60 });
}
const HIST = Array.from({ length: 90 }, (_, i) => addDays(TODAY, i - 89)).map((date) => ({ date, data: histDay(date) }));
const RANGE = (from, to) =>
  HIST.filter((h) => h.date >= from && h.date <= to).map((h) => ({
    date: h.date,
    is_valid: true,
    deep_work_total_min: h.data.deep_work_total_min,
    switches_per_hour: 0,
    fragmentation_pct: 60,
  }));

function fixtures(over = {}) {
  return {
    get_metrics_range: { value: RANGE(addDays(TODAY, -40), TODAY) },
    get_historical_metrics: { value: HIST },
    get_daily_analytics: { value: { metrics: histDay(TODAY), clusters: [], blocks: [], deep_work: [] } },
    get_app_categories: {
      value: {
        categories: { coding: ['Fernterm'], communication: [['Harbor Chat', 'harbor']], media: ['Lumen Browser'] },
        non_work_categories: ['media', 'system'],
      },
    },
    get_profile_data: {
      value: {
        work_profile: {
          work_type: 'creator',
          days_count: 30,
          avg_engaged_pct: 71.25,
          peak_hours: [9, 10],
          avg_deep_work_sessions: 2,
          avg_deep_work_min: 96,
          avg_switches_per_hour: 6,
          avg_cat_pct: { coding: 60 },
        },
        heatmap: heatCells(21),
        trends: {},
        baseline: [],
        target_date: TODAY,
        norm_days: 7,
        analyzed_dates: [TODAY],
      },
    },
    top_entities_for_range: {
      value: [
        { name: 'Orchard API', entity_type: 'project', count: 12 },
        { name: EVIL, entity_type: 'weird', count: 3 },
      ],
    },
    get_daily_summary: {
      value: {
        bullets: [],
        archetype: { title: 'The Builder', tags: ['deep'], description: 'Long stretches of making.' },
        computed_at: 1,
        main_insight: null,
        main_open_question: null,
      },
    },
    get_hourly_anchors: {
      value: [anchor(9, 1, 'Async handlers', { duration_min: 50 }), anchor(14, 1, 'Code review', { duration_min: 20 })],
    },
    get_coaching_output: { value: null },
    get_period_insight: { value: null },
    ...over,
  };
}

async function openAnalytics(fx, opts = {}) {
  const p = await open('index.html', { fixtures: fx, width: 1200, height: 900, ...opts });
  await p.click('.sidebar [data-view="pro_analytics"]');
  await p.waitForSelector('[data-testid="view-pro_analytics"]');
  return p;
}

const text = (p, sel) => p.locator(sel).textContent();

test('analytics day mode: pulse, headlines, hour grid, metrics table, categories, entities, archetype, coach', async () => {
  const p = await openAnalytics(fixtures({ run_coaching_agent: { defer: true } }));
  await p.waitForSelector('[data-testid="pulse"]');
  assert.deepEqual((await calls(p, 'get_historical_metrics'))[0].args, { days: 90 });
  assert.ok((await calls(p, 'get_metrics_range')).some((c) => c.args.from === addDays(TODAY, -36) && c.args.to === TODAY));

  // Today against the 7 days before it.
  const todayScore = weekday(TODAY) === 0 ? 30 : 50;
  const prior = Array.from({ length: 7 }, (_, i) => addDays(TODAY, -(i + 1))).map((d) => (d === BEST ? 80 : weekday(d) === 0 ? 30 : 50));
  const priorMean = Math.round((prior.reduce((a, b) => a + b, 0) / 7) * 10) / 10;
  const focus = await text(p, '[data-metric="focus"]');
  assert.match(focus, new RegExp(`^Focus score${todayScore}`));
  assert.ok(focus.includes(`vs ${priorMean} 7-day avg`), focus);

  // Headlines: the streak runs back to the last Monday; Mondays are the weakest.
  const strong = HIST.filter((h) => weekday(h.date) !== 0).length;
  assert.match(await text(p, '[data-testid="streak"]'), new RegExp(`^${weekday(TODAY)}-day streak`));
  assert.match(await text(p, '[data-testid="best-day"]'), /focus 80/);
  assert.match(await text(p, '[data-testid="share"]'), new RegExp(`^${Math.round((strong * 100) / 90)}%`));
  assert.match(await text(p, '[data-testid="weakest"]'), /Monday · focus 30/);
  assert.equal(await p.locator('.daygrid rect').count(), 84);

  // Hour × weekday grid in both modes.
  await p.waitForSelector('[data-testid="hour-grid"] .heatgrid');
  const filled = () => p.locator('[data-testid="hour-grid"] rect.heat:not(.heat-none)').count();
  assert.equal(await filled(), 35);
  const engTitle = await p.locator('[data-testid="hour-grid"] rect.heat:not(.heat-none) title').first().textContent();
  await p.click('[data-testid="hour-grid"] button:has-text("Focus")');
  await until(
    p,
    (t) => document.querySelector('[data-testid="hour-grid"] rect.heat:not(.heat-none) title').textContent !== t,
    engTitle,
    'focus grid',
  );
  assert.match(await text(p, '[data-testid="hour-grid"] svg > title'), /^Focus by hour and weekday/);

  // Metrics table: the seven days to today, then the weekly and 90-day averages.
  assert.equal(await p.locator('[data-testid="metrics-table"] tbody tr').count(), 7);
  assert.match(await text(p, '[data-testid="metrics-table"] tfoot'), /Weekly average[\s\S]*90-day average/);

  const cats = await text(p, '[data-testid="categories"]');
  assert.match(cats, /coding[\s\S]*Fernterm[\s\S]*communication[\s\S]*Harbor Chat[\s\S]*media \(not work\)/);
  const ents = await text(p, '[data-testid="top-entities"]');
  assert.ok(ents.includes('Orchard API') && ents.includes(EVIL) && ents.includes('weird'));
  assert.match(await text(p, '[data-testid="archetype"]'), /The Builder/);
  assert.match(await text(p, '[data-testid="activities"]'), /Async handlers[\s\S]*Code review/);

  // Coach Mode: runs the agent for the day and renders its Markdown as text, never HTML.
  await p.click('button:has-text("Run Coach Mode")');
  await until(p, () => window.__bridge.pendingCount('run_coaching_agent') === 1, null, 'coach');
  assert.deepEqual((await calls(p, 'run_coaching_agent'))[0].args, { date: TODAY });
  await p.evaluate((e) => window.__bridge.release('run_coaching_agent', '## Tomorrow\n- Keep 9–11 free\n\n' + e), EVIL);
  await p.waitForSelector('[data-testid="coach"] .md h4:has-text("Tomorrow")');
  assert.ok((await text(p, '[data-testid="coach"]')).includes(EVIL));
  assert.equal(await p.evaluate(() => window.__pwned), undefined);

  await p.evaluate(() => window.scrollTo(0, 0));
  await screenshot(p, 'main-analytics-light');
  assert.deepEqual(p.errors, []);
  await p.closeAll();
});

test('analytics week and month modes ask for the whole period and its insights', async () => {
  const p = await openAnalytics(
    fixtures({ get_period_insight: { value: 'Focus **grew** through the week.' }, generate_period_insight: { defer: true } }),
  );
  await p.waitForSelector('[data-testid="pulse"]');
  await p.click('button[data-mode="week"]');
  const monday = addDays(TODAY, -weekday(TODAY));
  const sunday = addDays(monday, 6);
  await p.waitForSelector('[data-testid="period-trend"] .trendchart');
  await until(
    p,
    (m) => window.__bridge.named('get_period_insight').some((c) => c.args.scope === 'metrics' && c.args.from === m),
    monday,
    'metrics insight',
  );
  assert.ok(
    (await calls(p, 'get_period_insight')).some((c) => c.args.scope === 'heatmap' && c.args.from === monday && c.args.to === sunday),
  );
  assert.ok((await calls(p, 'get_profile_data')).some((c) => c.args.days === 7));
  assert.ok((await calls(p, 'top_entities_for_range')).some((c) => c.args.startDate === monday && c.args.endDate === sunday));
  assert.match(await text(p, '[data-testid="insight-metrics"]'), /Focus grew through the week\./);
  assert.match(await text(p, '[data-testid="archetype"]'), /Creator/);
  // The table lists the week's days up to today.
  assert.equal(await p.locator('[data-testid="metrics-table"] tbody tr').count(), weekday(TODAY) + 1);

  // A refused insight shows the CommandError's message.
  await p.click('[data-testid="insight-metrics"] button');
  await until(p, () => window.__bridge.pendingCount('generate_period_insight') === 1, null, 'generate');
  assert.deepEqual((await calls(p, 'generate_period_insight'))[0].args, { scope: 'metrics', from: monday, to: sunday });
  await p.evaluate(() =>
    window.__bridge.fail('generate_period_insight', { kind: 'not_authenticated', message: 'Sign in to use insights' }),
  );
  await p.waitForSelector('[data-testid="insight-metrics"] .error:has-text("Sign in to use insights")');

  await p.click('button[data-mode="month"]');
  const monthStart = TODAY.slice(0, 8) + '01';
  await until(p, (m) => window.__bridge.named('top_entities_for_range').some((c) => c.args.startDate === m), monthStart, 'month');
  assert.ok((await calls(p, 'get_profile_data')).some((c) => c.args.days === 30));
  // Going back a month and forward again never passes today.
  await p.click('button[aria-label="Previous month"]');
  const prevMonth = addDays(monthStart, -1).slice(0, 8) + '01';
  await until(p, (m) => window.__bridge.named('top_entities_for_range').some((c) => c.args.startDate === m), prevMonth, 'previous month');
  assert.deepEqual(p.errors, []);
  await screenshot(p, 'main-analytics-week-light');
  await p.closeAll();
});

test('analytics without data shows empty states; a failing reader shows its message; dark theme', async () => {
  const p = await openAnalytics({});
  await p.waitForSelector('[data-testid="headlines"] .empty');
  assert.match(await text(p, '[data-testid="headlines"]'), /No analysed days yet/);
  assert.match(await text(p, '[data-testid="pulse-card"]'), /No analysed days around this date/);
  assert.match(await text(p, '[data-testid="hour-grid"]'), /No hourly activity in this range yet/);
  assert.match(await text(p, '[data-testid="top-entities"]'), /No entities in this period/);
  assert.match(await text(p, '[data-testid="coach"]'), /No coaching for this day yet/);
  assert.deepEqual(p.errors, []);
  await p.closeAll();

  const q = await openAnalytics(fixtures({ get_historical_metrics: { error: 'not available yet' } }), { theme: 'dark' });
  await q.waitForSelector('[data-testid="headlines"] .error');
  assert.match(await text(q, '[data-testid="headlines"]'), /not available yet/);
  await q.waitForSelector('[data-testid="pulse"]');
  await q.evaluate(() => window.scrollTo(0, 0));
  await screenshot(q, 'main-analytics-dark');
  assert.deepEqual(q.errors, []);
  await q.closeAll();
});

test('the date pop-over closes with Escape, and a day picked from it is shown', async () => {
  const p = await openAnalytics(fixtures());
  await p.click('.analytics .day-nav .day-label');
  await p.waitForSelector('.month-cal');
  await p.keyboard.press('Escape');
  await until(p, () => !document.querySelector('.month-cal'), null, 'closed by Escape');
  assert.equal(await p.getAttribute('.analytics .day-nav .day-label', 'aria-expanded'), 'false');
  await p.click('.analytics .day-nav .day-label');
  await p.click(`.month-cal [data-day="${addDays(TODAY, -1)}"]:not([disabled])`);
  await until(p, () => !document.querySelector('.month-cal'), null, 'closed by the pick');
  assert.ok((await calls(p, 'get_daily_analytics')).some((c) => c.args.date === addDays(TODAY, -1)));
  await p.closeAll();
});
