import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { calls, open, screenshot, start, stop, until } from './support/harness.mjs';
import { SIZES } from './support/layout.mjs';

before(start);
after(stop);

const now = Math.floor(Date.now() / 1000);
const ENTITIES = [
  { canonical_name: 'Quillpad', entity_type: 'tool', sources_count: 9, last_updated: now - 120, brief_def: 'A note-taking app' },
  { canonical_name: 'Orchard API', entity_type: 'project', sources_count: 14, last_updated: now - 7200, brief_def: 'The billing service' },
  { canonical_name: 'Mira Tanaka', entity_type: 'person', sources_count: 1, last_updated: now - 86400 * 3, brief_def: '' },
];
const PROFILE = {
  canonical_name: 'Orchard API',
  entity_type: 'project',
  sources_count: 14,
  last_updated: now - 7200,
  aliases: ['orchard', 'orchard-api'],
  definition: 'The billing service. Written in <script>Rust</script>.',
  key_facts: [
    { text: 'Moved to gRPC in March', source: { date: '2026-03-01', hour: 10, anchor_rank: 2 } },
    { text: 'Owned by the payments team', source: null },
  ],
  related: [{ name: 'Quillpad', note: 'design notes live there' }],
  open_questions: [
    { text: 'Who owns the rate limiter?', resolved: false },
    { text: 'Which region?', resolved: true },
  ],
  contradictions: 'Docs say v2.\n\nCode says v3.',
  sources: [
    {
      date: '2026-03-01',
      hour: 10,
      anchor_rank: 2,
      title: 'Refactoring the client',
      note: 'gRPC stubs',
      kind: 'screen',
      audio_source_id: null,
    },
    { date: '2026-02-27', hour: 16, anchor_rank: 0, title: 'Standup memo', note: null, kind: 'audio', audio_source_id: 31 },
  ],
};

async function openGraph(fixtures, opts = {}) {
  const p = await open('index.html', { width: 1200, height: 800, fixtures, ...opts });
  await p.context().grantPermissions(['clipboard-read', 'clipboard-write']);
  await p.click('.sidebar [data-view="knowledge"]');
  await p.waitForSelector('[data-testid="view-knowledge"]');
  return p;
}
const names = (p) => p.locator('[data-testid="entity-list"] .entity-name').allTextContents();

test('the list: "All" by name, "Recent" and "Popular" from the core, type filter, search over names and aliases', async () => {
  const p = await openGraph({ list_entities_summary: { value: ENTITIES }, get_entity_profile: { value: PROFILE } });
  await p.waitForSelector('text=The billing service');
  assert.deepEqual(await names(p), ['Mira Tanaka', 'Orchard API', 'Quillpad']);
  assert.deepEqual((await calls(p, 'list_entities_summary')).at(-1).args, { sort: 'recent', entityType: null, search: null, limit: 500 });
  await p.click('.seg >> text=Popular');
  await until(p, () => window.__bridge.named('list_entities_summary').at(-1).args.sort === 'popular', null, 'popular');
  await p.click('.seg >> text=Recent');
  await until(p, () => window.__bridge.named('list_entities_summary').at(-1).args.sort === 'recent', null, 'recent');
  assert.deepEqual(await names(p), ['Quillpad', 'Orchard API', 'Mira Tanaka'], 'the core order is kept');
  await p.selectOption('select[aria-label="Entity type"]', 'person');
  await until(p, () => window.__bridge.named('list_entities_summary').at(-1).args.entityType === 'person', null, 'type filter');

  await p.keyboard.press('Control+K');
  assert.equal(await p.evaluate(() => document.activeElement?.getAttribute('aria-label')), 'Search entities');
  await p.keyboard.type('orch');
  await until(p, () => window.__bridge.named('list_entities_summary').at(-1).args.search === 'orch', null, 'search');

  // A search of symbols only asks nothing and shows no results.
  const before = (await calls(p, 'list_entities_summary')).length;
  await p.fill('input[aria-label="Search entities"]', '%%__!');
  await p.waitForSelector('text=No entities match');
  assert.equal((await calls(p, 'list_entities_summary')).length, before);
  assert.equal(await p.locator('.memory-graph .error').count(), 0);
  await p.closeAll();
});

test('the profile: sections, links to the journal and voice notes, and a copy as text', async () => {
  const day = {
    date: '2026-03-01',
    episodes: [10, 11].map((hour) => ({
      hour,
      anchor_rank: 2,
      title: `Episode at ${hour}`,
      gist: null,
      what_done: [],
      entities: [],
      open_questions: [],
      status: 'ok',
      first_seen_ts: null,
    })),
    entity_index: [],
    total_open_questions: 0,
    total_resolved_questions: 0,
  };
  const p = await openGraph({
    list_entities_summary: { value: ENTITIES },
    get_entity_profile: { value: PROFILE },
    load_day_expansions: { value: day },
  });
  await p.click('text=Orchard API');
  await p.waitForSelector('[data-testid="entity-profile"] h3:has-text("Orchard API")');
  for (const t of ['About', 'Key facts', 'Open questions', 'Contradictions', 'Connections', 'Sources'])
    await p.waitForSelector(`.profile h4:has-text("${t}")`);
  assert.ok((await p.textContent('.profile .definition')).includes('<script>Rust</script>'));
  assert.equal(await p.locator('.profile li:has-text("Docs say v2.")').count(), 1);
  assert.equal(await p.locator('.profile li:has-text("Code says v3.")').count(), 1);

  await p.click('[data-testid="copy-profile"]');
  await p.waitForSelector('[data-testid="copy-profile"]:has-text("Copied")');
  const text = await p.evaluate(() => navigator.clipboard.readText());
  assert.ok(text.startsWith('Orchard API (Project)\nAlso known as: orchard, orchard-api'), text);
  for (const t of [
    'About',
    'Key facts',
    '- Moved to gRPC in March (2026-03-01 10:00',
    'Contradictions',
    '- Code says v3.',
    '- Quillpad: design notes live there',
    '(voice note)',
  ])
    assert.ok(text.includes(t), t);

  await p.click('[data-testid="entity-sources"] button:has-text("Voice note ·")');
  await p.waitForSelector('[data-testid="view-voice_notes"]');
  await p.click('.sidebar [data-view="knowledge"]');
  await p.click('text=Orchard API');
  await p.click('[data-testid="entity-sources"] button:has-text("Journal ·")');
  await p.waitForSelector('[data-testid="view-context_memory"]');
  await until(
    p,
    () => window.__bridge.named('load_day_expansions').some((c) => c.args.date === '2026-03-01'),
    null,
    'journal opened on the day',
  );
  await p.waitForSelector('.episode.focused[data-episode="10-2"]');
  assert.equal(await p.locator('.episode.focused').count(), 1);
  await p.closeAll();
});

test('an unknown name, an empty memory and a failing list', async () => {
  const p = await openGraph({ list_entities_summary: { value: ENTITIES }, get_entity_profile: { value: null } });
  await p.click('text=Quillpad');
  await p.waitForSelector('text=No entity named “Quillpad” in memory');
  await p.closeAll();
  const q = await openGraph({ list_entities_summary: { value: [] } });
  await q.waitForSelector('text=No entities in memory yet');
  await q.closeAll();
  const r = await openGraph({ list_entities_summary: { error: 'database is locked' } });
  await r.waitForSelector('.mg-list >> text=database is locked');
  await r.closeAll();
});

test('screenshots', async () => {
  for (const theme of ['light', 'dark']) {
    const p = await openGraph({ list_entities_summary: { value: ENTITIES }, get_entity_profile: { value: PROFILE } }, { theme });
    await p.click('text=Orchard API');
    await p.waitForSelector('.profile h4:has-text("Sources")');
    await screenshot(p, `main-memory-graph-${theme}`);
    await p.closeAll();
  }
});

test('the graph opens on its most mentioned entity; its list card ends inside the window, a banner above or not', async () => {
  // Alphabetically first and empty; the most mentioned is the one worth opening.
  const many = [
    { canonical_name: 'Aardvark', entity_type: 'concept', sources_count: 0, last_updated: now - 60, brief_def: '' },
    ...ENTITIES,
    ...Array.from({ length: 14 }, (_, i) => ({
      canonical_name: `Service ${String(i).padStart(2, '0')}`,
      entity_type: 'service',
      sources_count: 2,
      last_updated: now - 600 * i,
      brief_def: 'A service the team runs, with a definition long enough to take two lines in the list.',
    })),
  ];
  for (const theme of ['light', 'dark'])
    for (const [width, height] of SIZES) {
      const p = await openGraph(
        {
          list_entities_summary: { value: many },
          get_entity_profile: { value: PROFILE },
          // The screen-recording banner above the view pushes the card down.
          check_permissions: { value: { accessibility: true, screen_recording: false } },
        },
        { width, height, theme },
      );
      await p.waitForSelector('[data-testid="entity-profile"]');
      await p.waitForSelector('text=Screen recording is off');
      const card = await p.locator('.mg-list').boundingBox();
      assert.ok(card.y + card.height <= height, `the list card ends inside the window at ${width} × ${height}`);
      assert.deepEqual(
        (await calls(p, 'get_entity_profile')).map((c) => c.args),
        [{ name: 'Orchard API' }],
      );
      assert.equal(await p.textContent('.entity-item[aria-current] .entity-name'), 'Orchard API');
      const list = await p.locator('[data-testid="entity-list"]').boundingBox();
      await p.mouse.move(list.x + list.width / 2, list.y + list.height / 2);
      for (let i = 0; i < 20; i++) await p.mouse.wheel(0, 400);
      await until(
        p,
        () => {
          const l = document.querySelector('[data-testid="entity-list"]');
          const card = l.closest('.mg-list').getBoundingClientRect();
          const last = l.lastElementChild.getBoundingClientRect();
          return last.bottom <= l.getBoundingClientRect().bottom + 1 && last.bottom <= card.bottom && card.bottom <= innerHeight;
        },
        null,
        `the last row whole inside the card at ${width} × ${height}`,
      );
      await screenshot(p, `memory-graph-list-end-${width}x${height}-${theme}`);
      await p.closeAll();
    }
});
