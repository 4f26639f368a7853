import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { calls, fire, open, screenshot, start, stop, until } from './support/harness.mjs';

before(start);
after(stop);

const analysis = { status: 'worked_on', total_min: 42, how_it_was_approached: 'Two focused sessions in the editor.', confidence: 'high' };
const GOALS = [
  { id: 'g1', label: 'Ship the importer' },
  { id: 'g2', label: 'Review <b>PR</b> 12', status: 'worked_on', analysis },
];

async function openGoals(fixtures, opts = {}) {
  const p = await open('index.html', { width: 1200, height: 800, fixtures, ...opts });
  // With the clock paused the page's start-up timers only run when the test moves time.
  while (opts.clock && !(await p.locator('.sidebar [data-view="goals"]').count())) await p.clock.runFor(100);
  await p.click('.sidebar [data-view="goals"]');
  await p.waitForSelector('[data-testid="view-goals"]');
  if (opts.clock) await p.clock.runFor(200);
  return p;
}
const localDay = (p) =>
  p.evaluate(() => {
    const d = new Date();
    return `${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, '0')}-${String(d.getDate()).padStart(2, '0')}`;
  });
const lastSave = async (p) => (await calls(p, 'save_goals')).at(-1).args;
const saves = (p, n) => until(p, (k) => window.__bridge.named('save_goals').length >= k, n, `${n} saves`);

test('adding, editing, closing, reopening and deleting goals each save the whole day with the right shape', async () => {
  const p = await openGoals({ load_goals: { value: GOALS } });
  const today = await localDay(p);
  await p.waitForSelector('text=Ship the importer');
  assert.equal((await calls(p, 'load_goals'))[0].args.date, today);
  assert.ok(await p.locator('text=Review <b>PR</b> 12').count(), 'labels are text');
  assert.ok(await p.locator('text=Two focused sessions in the editor.').count());

  await p.fill('input[placeholder="Add a goal..."]', '  Write the release notes  ');
  await p.keyboard.press('Enter');
  await saves(p, 1);
  let s = await lastSave(p);
  assert.equal(s.date, today);
  assert.equal(s.goals.length, 3);
  assert.deepEqual(s.goals.slice(0, 2), GOALS);
  assert.deepEqual(Object.keys(s.goals[2]), ['id', 'label']);
  assert.equal(s.goals[2].label, 'Write the release notes');
  assert.match(s.goals[2].id, /^g\d{13}[0-9a-z]+$/);
  await p.waitForSelector('text=Goals saved!');

  const row = (id) => `li[data-goal="${id}"]`;
  await p.click(`${row('g1')} >> text=Mark done`);
  await saves(p, 2);
  assert.deepEqual((await lastSave(p)).goals[0], { id: 'g1', label: 'Ship the importer', status: 'manually_closed' });

  await p.click(`${row('g2')} >> text=Reopen`);
  await saves(p, 3);
  assert.deepEqual((await lastSave(p)).goals[1], { id: 'g2', label: 'Review <b>PR</b> 12', analysis });

  await p.click(`${row('g1')} >> text=Edit`);
  await p.fill(`${row('g1')} input`, 'Ship the importer v2');
  await p.keyboard.press('Enter');
  await saves(p, 4);
  assert.equal((await lastSave(p)).goals[0].label, 'Ship the importer v2');
  await p.click(`${row('g2')} >> text=Delete`);
  await saves(p, 5);
  // One edit is one save, though Enter and the input's blur both end it.
  assert.deepEqual(
    (await calls(p, 'save_goals')).map((c) => c.args.goals.length),
    [3, 3, 3, 3, 2],
  );

  assert.deepEqual((await lastSave(p)).goals.map((g) => g.id).slice(0, 1), ['g1']);
  assert.deepEqual(p.errors, []);
  await p.closeAll();
});

test('moving a goal writes it to the next day before removing it from this one', async () => {
  const p = await openGoals({ load_goals: { value: GOALS.slice(0, 1) } });
  const today = await localDay(p);
  await p.waitForSelector('text=Ship the importer');
  await p.click('li[data-goal="g1"] >> text=Move to next day');
  await saves(p, 2);
  const [first, second] = (await calls(p, 'save_goals')).map((c) => c.args);
  assert.notEqual(first.date, today);
  assert.equal(first.date > today, true);
  assert.equal(first.goals.length, 2);
  assert.equal(first.goals[1].label, 'Ship the importer');
  assert.equal(first.goals[1].status, undefined);
  assert.deepEqual(second, { date: today, goals: [] });
  await p.waitForSelector('text=No goals for this day');
  await p.closeAll();
});

test('suggestions: the ticked ones are appended and the reply becomes the list; failures carry their prefixes', async () => {
  const sugg = [
    {
      label: 'Finish the parser',
      rationale: 'Worked on it for two days.',
      evidence_refs: [{ date: '2026-03-01', hour: 10, anchor_rank: 1 }],
    },
    { label: 'Answer Mira', rationale: 'An open thread.', evidence_refs: [] },
  ];
  const p = await openGoals({
    load_goals: { value: [] },
    autogenerate_goal_suggestions: { value: sugg },
    append_goal_suggestions: { value: [{ id: 'g77', label: 'Answer Mira' }] },
  });
  const today = await localDay(p);
  await p.waitForSelector('text=No goals for this day');
  await p.click('text=Suggest goals for this day');
  await p.waitForSelector('text=Based on the last 3 days. Tick what to add.');
  assert.deepEqual((await calls(p, 'autogenerate_goal_suggestions'))[0].args, { targetDate: today });
  await p.check('[data-testid="goal-suggestions"] li >> nth=1 >> input[type="checkbox"]');
  await p.click('text=Add selected');
  await p.waitForSelector('li[data-goal="g77"]');
  assert.deepEqual((await calls(p, 'append_goal_suggestions'))[0].args, { targetDate: today, suggestions: [sugg[1]] });
  assert.equal(await p.locator('[data-testid="goal-suggestions"]').count(), 0);
  await p.closeAll();

  const q = await openGoals({
    load_goals: { value: [] },
    autogenerate_goal_suggestions: { error: { kind: 'other', message: 'LLM unreachable' } },
  });
  await q.waitForSelector('text=No goals for this day');
  await q.click('text=Suggest goals for this day');
  await q.waitForSelector('text=Autogenerate failed: LLM unreachable');
  await q.closeAll();

  const r = await openGoals({
    load_goals: { value: [] },
    autogenerate_goal_suggestions: { value: sugg },
    append_goal_suggestions: { error: { kind: 'other', message: 'database is locked' } },
  });
  await r.click('text=Suggest goals for this day');
  await r.check('[data-testid="goal-suggestions"] li >> nth=0 >> input[type="checkbox"]');
  await r.click('text=Add selected');
  await r.waitForSelector('text=Add failed: database is locked');
  await r.closeAll();
});

test('Run Analysis: refuses an empty day, cycles its caption every 4 s, shows progress and the outcome', async () => {
  const empty = await openGoals({ load_goals: { value: [] } });
  await empty.waitForSelector('text=No goals for this day');
  await empty.click('[data-testid="run-analysis"]');
  await empty.waitForSelector('text=Add goals before running analysis');
  assert.equal((await calls(empty, 'run_goal_agent')).length, 0);
  await empty.closeAll();

  const p = await openGoals({ load_goals: { value: GOALS.slice(0, 1) }, run_goal_agent: { defer: true } }, { clock: true });
  await p.waitForSelector('text=Ship the importer');
  await p.click('[data-testid="run-analysis"]');
  await p.clock.runFor(100);
  await until(p, () => window.__bridge.pendingCount('run_goal_agent') === 1, null, 'agent call');
  assert.deepEqual((await calls(p, 'run_goal_agent'))[0].args, { date: '2026-03-02' });
  const caption = () => p.textContent('[data-testid="analysis-caption"]');
  assert.equal(await caption(), 'Checking data...');
  await p.clock.runFor(4000);
  assert.equal(await caption(), 'Matching clusters...');
  await p.clock.runFor(4000);
  assert.equal(await caption(), 'Estimating work time...');
  await p.clock.runFor(4000);
  assert.equal(await caption(), 'Finishing analysis...');
  await fire(p, 'goal-agent-progress', { goal_id: 'g1', label: 'Ship the importer', phase: 'started', status: null });
  await p.clock.runFor(50);
  await p.waitForSelector('li[data-goal="g1"] >> text=Checking…');
  await p.evaluate(() =>
    window.__bridge.release('run_goal_agent', [
      {
        id: 'g1',
        label: 'Ship the importer',
        status: 'worked_on',
        analysis: { status: 'worked_on', how_it_was_approached: 'Done in one sitting.', confidence: 'medium' },
      },
    ]),
  );
  await p.clock.runFor(50);
  await p.waitForSelector('text=Analysis complete!');
  await p.waitForSelector('text=Done in one sitting.');
  assert.equal(await p.locator('[data-testid="analysis-caption"]').count(), 0);

  await p.click('[data-testid="run-analysis"]');
  await p.clock.runFor(50);
  await until(p, () => window.__bridge.pendingCount('run_goal_agent') === 1, null, 'second agent call');
  await p.evaluate(() => window.__bridge.fail('run_goal_agent', { kind: 'other', message: 'no captures for this day' }));
  await p.clock.runFor(50);
  await p.waitForSelector('text=Analysis error: no captures for this day');
  await p.closeAll();
});

test('a status no check gives shows as not checked, without its minutes or confidence', async () => {
  const odd = { status: 'deleted', total_min: 999999, how_it_was_approached: 'Removed it.', confidence: 'absolute' };
  const p = await openGoals({
    load_goals: {
      value: [
        { id: 'g1', label: 'Ship the importer', status: 'deleted', analysis: odd },
        {
          id: 'g2',
          label: 'Write docs',
          status: 'briefly_touched',
          analysis: { ...analysis, status: 'briefly_touched', confidence: 'absolute' },
        },
      ],
    },
  });
  await p.waitForSelector('text=Ship the importer');
  const row = (id) => p.textContent(`li[data-goal="${id}"]`);
  const first = await row('g1');
  assert.ok(first.includes('Not checked'), first);
  for (const t of ['deleted', '999999', 'absolute', 'Removed it.']) assert.ok(!first.includes(t), t);
  const second = await row('g2');
  assert.ok(second.includes('Briefly touched · ~42 min'), second);
  assert.ok(!second.includes('absolute'), second);
  assert.ok(await p.locator('li[data-goal="g1"] .goal-status.st-unknown').count());
  await p.closeAll();
});

test('a run goes on while the view is away: coming back shows it, its progress and its outcome, and starts no second run', async () => {
  const p = await openGoals({ load_goals: { value: GOALS.slice(0, 1) }, run_goal_agent: { defer: true } });
  await p.waitForSelector('text=Ship the importer');
  await p.click('[data-testid="run-analysis"]');
  await until(p, () => window.__bridge.pendingCount('run_goal_agent') === 1, null, 'agent call');
  await p.click('.sidebar [data-view="dashboard"]');
  await p.waitForSelector('[data-testid="view-goals"]', { state: 'detached' });
  // Progress that comes while Goals is not shown is kept for it.
  await fire(p, 'goal-agent-progress', { goal_id: 'g1', label: 'Ship the importer', phase: 'started', status: null });
  await p.click('.sidebar [data-view="goals"]');
  await p.waitForSelector('li[data-goal="g1"] >> text=Checking…');
  assert.ok(await p.locator('[data-testid="analysis-caption"]').count(), 'the caption runs again');
  assert.ok(await p.locator('[data-testid="run-analysis"]').isDisabled());
  await p.click('[data-testid="run-analysis"]', { force: true });
  assert.equal((await calls(p, 'run_goal_agent')).length, 1);
  await p.evaluate(() =>
    window.__bridge.release('run_goal_agent', [
      {
        id: 'g1',
        label: 'Ship the importer',
        status: 'worked_on',
        analysis: { status: 'worked_on', how_it_was_approached: 'Shipped.', confidence: 'high' },
      },
    ]),
  );
  await p.waitForSelector('text=Analysis complete!');
  await p.waitForSelector('text=Shipped.');
  assert.equal((await calls(p, 'run_goal_agent')).length, 1);
  assert.deepEqual(p.errors, []);
  await p.closeAll();
});

test('Goal History lists earlier days and opens one; a failing load shows its error', async () => {
  const p = await openGoals({ load_goals: { value: GOALS }, list_goal_dates: { value: ['2999-01-01', '2020-02-03', '2020-02-01'] } });
  await p.waitForSelector('[data-testid="goal-history"] [data-date="2020-02-03"]');
  assert.equal(await p.locator('[data-testid="goal-history"] [data-date="2999-01-01"]').count(), 0);
  await p.waitForSelector('[data-testid="goal-history"] >> text=1 of 2 done');
  await p.click('[data-testid="goal-history"] [data-date="2020-02-01"]');
  await until(
    p,
    () => window.__bridge.named('load_goals').some((c) => c.args.date === '2020-02-01' && c === window.__bridge.named('load_goals').at(-1)),
    null,
    'history day loaded',
  );
  assert.equal(await p.getAttribute('[data-testid="goal-day"]', 'data-day'), '2020-02-01');
  await p.closeAll();

  const q = await openGoals({ load_goals: { error: 'not available yet' } });
  await q.waitForSelector('.goals-view >> text=not available yet');
  await q.closeAll();
});

test('screenshots', async () => {
  for (const theme of ['light', 'dark']) {
    const p = await openGoals({ load_goals: { value: GOALS }, list_goal_dates: { value: ['2020-02-03'] } }, { theme });
    await p.waitForSelector('text=Ship the importer');
    await screenshot(p, `main-goals-${theme}`);
    await p.closeAll();
  }
});

test('the day reads as every other view writes days; its calendar reaches days ahead and closes with Escape', async () => {
  const p = await openGoals({ load_goals: { value: GOALS }, list_goal_dates: { value: [] } }, { locale: 'en-GB' });
  assert.equal(await p.textContent('[data-testid="goal-day"]'), 'Today');
  await p.click('.goal-day button[aria-label="Next day"]');
  const tomorrow = new Date();
  tomorrow.setDate(tomorrow.getDate() + 1);
  const day = `${tomorrow.getFullYear()}-${String(tomorrow.getMonth() + 1).padStart(2, '0')}-${String(tomorrow.getDate()).padStart(2, '0')}`;
  await until(p, (d) => document.querySelector('[data-testid="goal-day"]').dataset.day === d, day, 'tomorrow');
  const long = new Intl.DateTimeFormat('en-GB', { weekday: 'long', day: 'numeric', month: 'long', year: 'numeric' }).format(tomorrow);
  assert.equal(await p.textContent('[data-testid="goal-day"]'), long);
  assert.equal(await p.locator('.goals-view input[type="date"]').count(), 0);

  await p.click('[data-testid="goal-day"]');
  await p.click('.month-cal button[aria-label="Next month"]');
  await p.click('.month-cal [data-day$="-15"]');
  await until(p, () => /-15$/.test(document.querySelector('[data-testid="goal-day"]').dataset.day), null, 'a day next month');
  await p.click('[data-testid="goal-day"]');
  // The calendar hears keys from an effect run after it paints: a key pressed before that is not
  // its own, so press again until it closes (a few frames at most).
  await p.waitForSelector('.month-cal');
  for (let i = 0; i < 40 && (await p.locator('.month-cal').count()) > 0; i++) {
    await p.keyboard.press('Escape');
    await p.waitForTimeout(25);
  }
  await until(p, () => !document.querySelector('.month-cal'), null, 'closed by Escape');
  await p.closeAll();
});
