import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import * as esbuild from 'esbuild';
import { fileURLToPath } from 'node:url';
import { calls, extra, fire, open, start, stop, until } from './support/harness.mjs';

before(async () => {
  const out = await esbuild.build({
    entryPoints: [fileURLToPath(new URL('./support/shared-entry.tsx', import.meta.url))],
    bundle: true,
    write: false,
    format: 'iife',
    jsx: 'automatic',
    jsxImportSource: 'preact',
  });
  extra.set('/shared-test.js', out.outputFiles[0].text);
  extra.set('/shared-test.html', '<!doctype html><meta charset="utf-8"><div id="root"></div><script src="/shared-test.js"></script>');
  await start();
});
after(stop);

test('demo mode: writers never reach the core, readers answer samples, an empty sample falls through', async () => {
  const p = await open('shared-test.html', { fixtures: { get_hourly_problems: { value: [{ hour: 3 }] } } });
  const r = await p.evaluate(async () => {
    const s = window.shared;
    s.setDemoMode(true);
    const out = { writers: s.writers.length, readers: s.readers.length, answered: {} };
    for (const w of s.writers) out.answered[w] = await s.call(w, {});
    for (const name of s.readers)
      out.answered[name] = await s.call(name, { date: '2026-03-02', days: 7, appName: 'Quillpad', name: 'Quillpad' });
    s.setDemoMode(false);
    out.after = await s.call('save_goals', { date: '2026-03-02', goals: [] });
    return out;
  });
  assert.equal(r.writers, 25);
  assert.equal(r.readers, 29);
  const reached = (await calls(p)).map((c) => c.cmd);
  // Only the reader whose sample is empty reached the core, then the writer once demo mode ended.
  assert.deepEqual(reached, ['get_hourly_problems', 'save_goals']);
  assert.deepEqual(r.answered.get_hourly_problems, [{ hour: 3 }]);
  assert.equal(r.answered.get_status.running, true);
  assert.ok(r.answered.get_app_icon.startsWith('data:image/'));
  for (const name of ['save_goals', 'voice_note_delete', 'set_privacy_mode']) assert.equal(r.answered[name], undefined);
  await p.closeAll();
});

test('demo commands and page calls name commands of the table', async () => {
  const p = await open('shared-test.html');
  const bad = await p.evaluate(() => [...window.shared.writers, ...window.shared.readers].filter((n) => !window.shared.commands[n]));
  assert.deepEqual(bad, []);
  await p.closeAll();
});

test('outside the shell every command resolves to nothing', async () => {
  const p = await open('shared-test.html', { bridge: false });
  assert.deepEqual(
    await p.evaluate(async () => [
      await window.shared.call('get_status'),
      await window.shared.call('save_goals', { date: 'x', goals: [] }),
    ]),
    [undefined, undefined],
  );
  for (const page of ['overlay.html', 'entities.html', 'transcriber.html']) {
    const q = await open(page, { bridge: false });
    await q.waitForSelector('text=application runtime is unavailable');
    assert.deepEqual(q.errors, [], page);
    await q.closeAll();
  }
  for (const page of ['index.html', 'pomodoro.html', 'surface.html', 'notice.html']) {
    const q = await open(page, { bridge: false });
    await q.waitForLoadState('load');
    assert.deepEqual(q.errors, [], page);
    await q.closeAll();
  }
  await p.closeAll();
});

test('markdown: raw HTML is text, only http(s) and app links are links, images are never loaded', async () => {
  const p = await open('shared-test.html');
  const requests = [];
  p.on('request', (r) => requests.push(r.url()));
  await p.evaluate(() =>
    window.shared.markdown(
      [
        '# Title <script>window.__pwned=1</script>',
        '<img src=x onerror="window.__pwned=2">',
        '[site](https://example.invalid/a) [bad](javascript:alert(1)) [local](#/entities/x) [file](file:///etc/passwd)',
        '![logo](https://example.invalid/logo.png)',
        '- **a** item',
        '```',
        '<b>code</b>',
        '```',
      ].join('\n'),
    ),
  );
  const info = await p.evaluate(() => ({
    links: [...document.querySelectorAll('#root a')].map((a) => [a.textContent, a.getAttribute('href')]),
    imgs: document.querySelectorAll('#root img').length,
    scripts: document.querySelectorAll('#root script').length,
    bold: document.querySelectorAll('#root b').length,
    text: document.getElementById('root').textContent,
    pwned: window.__pwned,
  }));
  assert.deepEqual(info.links, [
    ['site', 'https://example.invalid/a'],
    ['local', '#/entities/x'],
  ]);
  assert.equal(info.imgs + info.scripts + info.bold, 0);
  assert.equal(info.pwned, undefined);
  for (const t of ['<script>window.__pwned=1</script>', '<img src=x onerror="window.__pwned=2">', 'bad', '[image: logo]', '<b>code</b>'])
    assert.ok(info.text.includes(t), t);
  assert.ok(!requests.some((u) => u.includes('example.invalid')));
  await p.click('text=site');
  assert.deepEqual(
    (await calls(p, 'open_external_url')).map((c) => c.args),
    [{ url: 'https://example.invalid/a' }],
  );
  await p.closeAll();
});

test('markdown: underscores inside words are text, emphasis needs word edges (CommonMark)', async () => {
  const p = await open('shared-test.html');
  const cases = [
    ['the export_dialog.cpp file', 'the export_dialog.cpp file'],
    ['snake_case_name and _word_', 'snake_case_name and <em>word</em>'],
    ['_foo_bar and foo_bar_', '_foo_bar and foo_bar_'],
    ['__init__.py and x__y__z', '<strong>init</strong>.py and x__y__z'],
    ['(_quoted_), __strong__!', '(<em>quoted</em>), <strong>strong</strong>!'],
    ['un*frigging*believable', 'un<em>frigging</em>believable'],
    ['_ spaced _', '_ spaced _'],
    ['файл_имя и _слово_', 'файл_имя и <em>слово</em>'],
  ];
  for (const [src, html] of cases) {
    const got = await p.evaluate((t) => {
      window.shared.markdown(t);
      return document.querySelector('#root p').innerHTML;
    }, src);
    assert.equal(got, html, src);
  }
  await p.closeAll();
});

test('palette and relative times', async () => {
  const p = await open('shared-test.html');
  const r = await p.evaluate(() => {
    const s = window.shared;
    const now = 1_800_000_000;
    return {
      tool: s.entityType('tool'),
      unknown: s.entityType('gadget'),
      proto: s.entityType('constructor'),
      times: [59, 60, 3599, 3600, 86399, 86400, 6 * 86400, 7 * 86400].map((d) => s.relativeTime(now - d, now)),
    };
  });
  assert.deepEqual(r.tool, { label: 'Tool', color: '#0070ff', soft: 'rgba(0,112,255,0.10)' });
  assert.deepEqual(r.unknown, { label: 'gadget', color: '#7950f2', soft: 'rgba(121,80,242,0.10)' });
  assert.equal(r.proto.label, 'constructor');
  assert.deepEqual(r.times.slice(0, 7), ['just now', '1m ago', '59m ago', '1h ago', '23h ago', '1d ago', '6d ago']);
  assert.match(r.times[7], /^[A-Z][a-z]{2} \d{1,2}$/);
  await p.closeAll();
});

test("days read in the user's locale, in one short and one long form", async () => {
  const year = new Date().getFullYear();
  const want = {
    'en-GB': [`2 Mar`, `Monday, 2 March ${year}`, '2 Mar 2020'],
    'en-US': [`Mar 2`, `Monday, March 2, ${year}`, 'Mar 2, 2020'],
    'de-DE': [`2. März`, `Montag, 2. März ${year}`, '2. März 2020'],
  };
  for (const [locale, [short, long, other]] of Object.entries(want)) {
    const p = await open('shared-test.html', { locale });
    const got = await p.evaluate((y) => {
      const day = `${y}-03-02`;
      return [window.shared.shortDate(day), window.shared.longDate(day), window.shared.shortDate('2020-03-02')];
    }, year);
    assert.equal(got[0], short, locale);
    assert.equal(got[2], other, locale);
    const weekday = new Intl.DateTimeFormat(locale, { weekday: 'long' }).format(new Date(year, 2, 2));
    assert.equal(got[1], long.replace(/^[^,]+/, weekday), locale);
    await p.closeAll();
  }
});

test("times of day read in one form, the user's locale's, wherever they come from", async () => {
  const want = { 'en-GB': ['09:00', '14:05'], 'en-US': ['09:00 AM', '02:05 PM'], 'de-DE': ['09:00', '14:05'] };
  for (const [locale, [nine, five]] of Object.entries(want)) {
    const p = await open('shared-test.html', { locale });
    const got = await p.evaluate(() => {
      const s = window.shared;
      const ts = new Date(2026, 2, 2, 14, 5).getTime() / 1000;
      return [s.hourLabel(9), s.clockTime(ts), s.localClock('2026-03-02T14:05:33'), s.dayAndTime(ts)];
    });
    assert.deepEqual(got.slice(0, 3), [nine, five, five], locale);
    assert.ok(got[3].includes(five), `${locale}: ${got[3]}`);
    await p.closeAll();
  }
});

const PAGES = ['index.html', 'overlay.html', 'entities.html', 'pomodoro.html', 'transcriber.html', 'surface.html', 'notice.html'];
const shownTheme = (p) => p.evaluate(() => document.documentElement.getAttribute('data-theme'));

test('the pre-paint theme script, on Quick Ask too, follows "tl-theme" and the system preference', async () => {
  const cases = [
    ['dark', 'light', 'dark'],
    ['light', 'dark', 'light'],
    [undefined, 'dark', 'dark'],
    ['system', 'light', 'light'],
  ];
  for (const page of ['notice.html', 'overlay.html'])
    for (const [stored, system, want] of cases) {
      const p = await open(page, { theme: stored, colorScheme: system });
      assert.equal(await shownTheme(p), want, `${page}: ${stored}/${system}`);
      await p.closeAll();
    }
});

test('every page follows a theme chosen in another window, and the system switch under Auto', async () => {
  for (const page of PAGES) {
    const p = await open(page, { theme: 'dark', colorScheme: 'dark' });
    await until(p, () => window.__bridge.listenerCount('theme-changed') > 0, null, `${page} listens`);
    await fire(p, 'theme-changed', 'light');
    assert.equal(await shownTheme(p), 'light', page);
    assert.equal(await p.evaluate(() => localStorage.getItem('tl-theme')), 'light', `${page} keeps it for its next load`);
    for (const junk of ['purple', null, { theme: 'dark' }]) await fire(p, 'theme-changed', junk);
    assert.equal(await shownTheme(p), 'light', `${page} ignores what is not a theme`);
    await fire(p, 'theme-changed', 'system');
    assert.equal(await shownTheme(p), 'dark', `${page}: Auto with a dark system`);
    await p.emulateMedia({ colorScheme: 'light' });
    await until(p, () => document.documentElement.getAttribute('data-theme') === 'light', null, `${page} follows the system`);
    assert.deepEqual(p.errors, [], page);
    await p.closeAll();
  }
});
