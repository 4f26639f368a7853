import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { calls, open, screenshot, start, stop, until } from './support/harness.mjs';

before(start);
after(stop);

// What each view shows of the tour's sample day. The page's own fixtures hold none of it, so an
// answer in a shape the view does not read leaves its card empty and the wait times out.
const VIEWS = [
  [
    'dashboard',
    [
      ['[data-testid="timeline"]', 'Async handlers'],
      ['[data-testid="top-apps"]', 'Lumen Browser'],
      ['[data-testid="summary"]', 'The Builder'],
      ['[data-testid="goals"]', 'Finish the async migration'],
      ['[data-testid="entities"]', 'Orchard API'],
      ['[data-testid="recent-records"]', 'Lumen Browser'],
    ],
  ],
  ['history', [['[data-testid="view-history"]', 'Async handlers — Lumen Browser']]],
  [
    'context_memory',
    [
      ['[data-testid="day-tree"]', '5'],
      ['[data-testid="journal-feed"]', 'Split the Orchard API handlers into async steps.'],
      ['[data-testid="journal-feed"]', 'Which handler still blocks?'],
    ],
  ],
  [
    'knowledge',
    [
      ['[data-testid="entity-list"]', 'Rate limiting'],
      ['[data-testid="entity-profile"]', 'came up in the morning review'],
    ],
  ],
  [
    'pro_analytics',
    [
      ['[data-testid="pulse-card"]', 'Deep work'],
      ['[data-testid="streak"]', 'streak'],
      ['[data-testid="top-entities"]', 'Orchard API'],
      ['[data-testid="activities"]', 'Migration review'],
      ['[data-testid="archetype"]', 'The Builder'],
      ['[data-testid="coach"]', 'Batch replies after lunch'],
    ],
  ],
  [
    'goals',
    [
      ['[data-testid="view-goals"]', 'Review the rate limiting plan'],
      ['[data-testid="view-goals"]', 'Two long sessions on the Orchard API handlers.'],
    ],
  ],
  [
    'voice_notes',
    [
      ['[data-testid="voice-note"]', 'Migration stand-up'],
      ['[data-testid="voice-note"]', 'Ready'],
      ['[data-testid="inbox-status"]', 'Up to date'],
    ],
  ],
  ['settings', [['[data-testid="privacy-filter"]', 'Harbor Chat']]],
];

test('during the tour every view shows the sample day, not its empty state', async () => {
  const p = await open('index.html', {
    width: 1280,
    height: 900,
    fixtures: { get_onboarding_state: { value: { tour_completed: false, dismissed: false, checklist: {} } } },
  });
  await p.waitForSelector('[data-testid="view-dashboard"]');
  const beforeTour = (await calls(p)).length;
  await p.click('[data-testid="account-button"]');
  await p.click('[role="menuitem"]:has-text("Tour")');
  await p.click('text=Start tour');
  await p.waitForSelector('[data-testid="tour-step"][data-step="1"]');

  for (const [view, shows] of VIEWS) {
    // Through the address fragment (a deep link): the tour's card sits over the sidebar.
    await p.evaluate((v) => (location.hash = '#' + v), view);
    await p.waitForSelector(`[data-testid="view-${view}"]`);
    for (const [sel, text] of shows) {
      await until(p, ([s, t]) => document.querySelector(s)?.textContent.includes(t), [sel, text], `${view}: "${text}" in ${sel}`);
    }
    if (view === 'dashboard') {
      assert.match(await p.textContent('[data-testid="focus-score"]'), /\d+\s*\/ 100/);
      await until(
        p,
        () => document.querySelector('[data-testid="daily-image"] img')?.getAttribute('src') === '/onboarding-daily-image.png',
        null,
        'the sample image of the day',
      );
      await screenshot(p, 'main-tour-dashboard');
    }
  }

  // Everything above came from the samples: no reader of the day's data reached the core.
  const reached = new Set((await calls(p)).slice(beforeTour).map((c) => c.cmd));
  for (const c of [
    'get_daily_analytics',
    'get_hourly_anchors',
    'load_goals',
    'get_recent_records',
    'load_day_expansions',
    'list_entities_summary',
    'voice_note_list',
    'get_profile_data',
  ]) {
    assert.ok(!reached.has(c), `${c} reached the core during the tour`);
  }
  assert.deepEqual(p.errors, []);
  await p.closeAll();
});
