import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { episode } from './support/day-fixtures.mjs';
import { calls, open, screenshot, start, stop, until } from './support/harness.mjs';

before(start);
after(stop);

const DATES = [
  { date: '2026-03-02', episode_count: 2 },
  { date: '2026-03-01', episode_count: 1 },
  { date: '2026-02-27', episode_count: 4 },
];
const DAY = {
  date: '2026-03-02',
  episodes: [
    episode(9, 0, 'Refactoring the billing client', {
      gist: 'Split the client into <img src=x onerror="window.__pwned=1"> modules.',
      what_done: ['Moved retries into a middleware', 'Wrote tests for timeouts'],
      entities: [
        { name: 'Orchard API', note: 'the service' },
        { name: 'Quillpad', note: null },
      ],
      open_questions: [{ text: 'Who owns the rate limiter?', hash: 'a'.repeat(64), resolved: false }],
    }),
    episode(14, 1, null, {
      entities: [{ name: 'Mira Tanaka', note: null }],
      open_questions: [{ text: 'Ship on Friday?', hash: 'b'.repeat(64), resolved: true }],
    }),
  ],
  entity_index: [
    { name: 'Orchard API', count: 1 },
    { name: 'Quillpad', count: 1 },
    { name: 'Mira Tanaka', count: 1 },
  ],
  total_open_questions: 1,
  total_resolved_questions: 1,
};

async function openJournal(fixtures, opts = {}) {
  const p = await open('index.html', { width: 1200, height: 800, fixtures, ...opts });
  await p.click('.sidebar [data-view="context_memory"]');
  await p.waitForSelector('[data-testid="view-context_memory"]');
  return p;
}
const base = (over = {}) => ({ list_expansion_dates: { value: DATES }, load_day_expansions: { value: DAY }, ...over });

test('the newest day opens with its episodes; screen text stays text; questions toggle and a failed toggle reverts', async () => {
  const p = await openJournal(base({ toggle_question_resolved: { value: null } }));
  await p.waitForSelector('text=Refactoring the billing client');
  assert.deepEqual((await calls(p, 'load_day_expansions'))[0].args, { date: '2026-03-02' });
  assert.equal(await p.locator('[data-testid="day-tree"] .day').count(), 3);
  for (const t of ['What I did', 'Entities and artifacts', 'Open questions']) await p.waitForSelector(`.episode h4:has-text("${t}")`);
  assert.ok((await p.textContent('.episode .gist')).includes('<img src=x'));
  assert.equal(await p.evaluate(() => window.__pwned), undefined);
  await p.waitForSelector('text=Untitled episode');

  const first = '.episode >> nth=0';
  await p.click(`${first} >> text=Mark as resolved`);
  await p.waitForSelector(`${first} >> text=Unmark as resolved`);
  assert.deepEqual((await calls(p, 'toggle_question_resolved'))[0].args, {
    date: '2026-03-02',
    hour: 9,
    anchorRank: 0,
    questionText: 'Who owns the rate limiter?',
    resolved: true,
  });
  await p.click('.episode >> nth=1 >> text=Unmark as resolved');
  await until(p, () => window.__bridge.named('toggle_question_resolved').length === 2, null, 'second toggle');
  assert.equal((await calls(p, 'toggle_question_resolved'))[1].args.resolved, false);
  await p.closeAll();

  const q = await openJournal(base({ toggle_question_resolved: { error: 'database is locked' } }));
  await q.click('.episode >> nth=0 >> text=Mark as resolved');
  await q.waitForSelector('.journal-day >> text=database is locked');
  await q.waitForSelector('.episode >> nth=0 >> text=Mark as resolved');
  await q.closeAll();
});

test('an entity filters the day, lists its mentions across days and opens the memory graph on it', async () => {
  const p = await openJournal(
    base({
      entity_mentions: { value: [{ date: '2026-02-27', hour: 11, anchor_rank: 0, title: 'Billing incident', note: 'timeouts' }] },
      get_entity_profile: {
        value: {
          canonical_name: 'Orchard API',
          entity_type: 'project',
          sources_count: 2,
          last_updated: 1,
          aliases: [],
          definition: 'The billing service.',
          key_facts: [],
          related: [],
          open_questions: [],
          contradictions: null,
          sources: [],
        },
      },
    }),
  );
  await p.waitForSelector('text=Refactoring the billing client');
  await p.click('.episode >> nth=0 >> .ent:has-text("Orchard API")');
  await p.waitForSelector('text=Showing episodes with');
  assert.equal(await p.locator('.episode').count(), 1);
  await p.waitForSelector('[data-testid="entity-mentions"] >> text=Billing incident');
  assert.deepEqual((await calls(p, 'entity_mentions'))[0].args, { name: 'Orchard API' });
  await p.click('text=Clear filter');
  assert.equal(await p.locator('.episode').count(), 2);

  await p.click('.journal-side .ent:has-text("Orchard API")');
  await p.click('text=Open in Memory graph');
  await p.waitForSelector('[data-testid="view-knowledge"]');
  await p.waitForSelector('[data-testid="entity-profile"] h3:has-text("Orchard API")');
  assert.deepEqual((await calls(p, 'get_entity_profile')).at(-1).args, { name: 'Orchard API' });
  await p.closeAll();
});

test('search: hits with marked terms open their day and episode; symbols only ask nothing', async () => {
  const p = await openJournal(
    base({
      search_expansions: {
        value: [{ date: '2026-02-27', hour: 14, anchor_rank: 1, title: null, snippet: '…the ‹b›rate‹/b› limiter <b>x</b>…' }],
      },
    }),
  );
  await p.waitForSelector('text=Refactoring the billing client');
  await p.keyboard.press('Control+K');
  await p.keyboard.type('!!');
  await p.waitForSelector('[data-testid="search-results"] >> text=No results');
  assert.equal((await calls(p, 'search_expansions')).length, 0);
  assert.equal(await p.locator('.journal .error').count(), 0);

  await p.fill('[data-testid="journal-search"]', 'rate');
  await p.waitForSelector('.search-results mark');
  assert.deepEqual((await calls(p, 'search_expansions')).at(-1).args, { query: 'rate' });
  assert.equal(await p.textContent('.search-results mark'), 'rate');
  assert.ok((await p.textContent('.search-results')).includes('<b>x</b>'));
  await p.click('.search-results .hit');
  await until(p, () => window.__bridge.named('load_day_expansions').at(-1).args.date === '2026-02-27', null, 'day of the hit');
  // The fixture answers the same day for every date: the episode with hour 14, rank 1 is the focused one.
  await p.waitForSelector('.episode.focused[data-episode="14-1"]');
  assert.equal(await p.locator('[data-testid="search-results"]').count(), 0);
  await p.closeAll();
});

test('agent mode streams the memory agent’s answer after "Agent is reading memory…"; its error shows', async () => {
  const p = await openJournal(base({ ask_entity_agent: { defer: true } }));
  await p.click('.seg >> text=Agent');
  await p.fill('[data-testid="journal-search"]', 'What did I decide about retries?');
  await p.keyboard.press('Enter');
  await p.waitForSelector('text=Agent is reading memory…');
  const [args] = (await calls(p, 'ask_entity_agent')).map((c) => c.args);
  assert.deepEqual(args, {
    channel: '<channel>',
    selectedEntity: null,
    detectedEntities: [],
    userQuestion: 'What did I decide about retries?',
    ocrText: '',
  });
  await p.evaluate(() =>
    window.__bridge.release('ask_entity_agent', null, [
      { type: 'status', text: 'reading memory' },
      { type: 'tool_start', name: 'search_context_memory', label: 'Searching memory: …' },
      { type: 'tool_done', name: 'search_context_memory', label: 'Search finished', summary: '3 results' },
      { type: 'chunk', text: 'You moved retries into a **middleware**' },
      { type: 'chunk', text: ' <img src=x onerror="window.__pwned=1">.' },
      { type: 'done' },
    ]),
  );
  await p.waitForSelector('[data-testid="agent-answer"] strong:has-text("middleware")');
  await p.waitForSelector('text=Search finished — 3 results');
  assert.equal(await p.locator('text=Agent is reading memory…').count(), 0);
  assert.equal(await p.evaluate(() => window.__pwned), undefined);
  await p.closeAll();

  const q = await openJournal(base({ ask_entity_agent: { error: 'No language model configured' } }));
  await q.click('.seg >> text=Agent');
  await q.fill('[data-testid="journal-search"]', 'anything');
  await q.keyboard.press('Enter');
  await q.waitForSelector('[data-testid="agent-answer"] >> text=No language model configured');
  await q.closeAll();
});

test('empty memory, an empty day and failures', async () => {
  const p = await openJournal({ list_expansion_dates: { value: [] } });
  await p.waitForSelector('text=No journal entries yet. Episodes appear here after your activity has been analysed.');
  await p.closeAll();
  const q = await openJournal(
    base({
      load_day_expansions: {
        value: { date: '2026-03-02', episodes: [], entity_index: [], total_open_questions: 0, total_resolved_questions: 0 },
      },
    }),
  );
  await q.waitForSelector('text=No episodes for this day');
  await q.closeAll();
  const r = await openJournal({ list_expansion_dates: { error: 'not available yet' } });
  await r.waitForSelector('.journal >> text=not available yet');
  await r.closeAll();
  const s = await openJournal(base({ load_day_expansions: { error: 'file is not a database' } }));
  await s.waitForSelector('.journal-day >> text=file is not a database');
  await s.closeAll();
});

test('screenshots', async () => {
  for (const theme of ['light', 'dark']) {
    const p = await openJournal(base(), { theme });
    await p.waitForSelector('text=Refactoring the billing client');
    await screenshot(p, `main-journal-${theme}`);
    await p.closeAll();
  }
});
