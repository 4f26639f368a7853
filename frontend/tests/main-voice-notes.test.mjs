import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { calls, fire, open, screenshot, start, stop, until } from './support/harness.mjs';
import { importModule } from './support/modules.mjs';

let words;
before(async () => {
  words = await importModule('pages/main/views/voice-text.ts');
  await start();
});
after(stop);

test('each note state has its words and its actions', () => {
  const cases = [
    ['pending', null, 'Queued', false, false],
    ['transcribing', null, 'Transcribing…', false, false],
    ['transcribed', null, 'Summarising…', false, false],
    ['transcribed', 'sense_stalled', 'Waiting for the language model', true, false],
    ['meaningless', null, 'No speech found', false, false],
    ['ok', null, 'Ready', false, true],
    ['error', 'decode failed', 'Failed', true, false],
    ['archived', null, 'archived', false, false],
  ];
  for (const [status, error, label, retry, enrich] of cases) {
    const s = words.noteState(status, error);
    assert.deepEqual([s.label, s.retry, s.enrich], [label, retry, enrich], status);
  }
  // Without the speech model a queued note says what it waits for; other states do not change.
  assert.equal(words.noteState('pending', null, false).label, 'Waiting for the speech model');
  assert.equal(words.noteState('ok', null, false).label, 'Ready');
});

test('each inbox state has its own text', () => {
  const now = 1_800_000_000;
  const base = {
    syncing: false,
    folder_name: 'Inbox',
    last_scan_unix: now - 120,
    error: null,
    added: 0,
    downloading: false,
    rejected: null,
  };
  const cases = [
    [null, 'Not checked yet'],
    [base, 'Up to date · checked 2m ago'],
    [{ ...base, added: 1 }, 'Added 1 recording · checked 2m ago'],
    [{ ...base, added: 3 }, 'Added 3 recordings · checked 2m ago'],
    [{ ...base, syncing: true, last_scan_unix: null }, 'Checking the inbox folder…'],
    [{ ...base, downloading: true }, 'A recording is still syncing to this computer; it will be added on the next check.'],
    [{ ...base, error: 'folder_missing' }, 'The inbox folder is missing. Set it up again or restore it.'],
    [{ ...base, error: 'folder_unreadable' }, "The inbox folder can't be read. Check its permissions."],
    [{ ...base, error: 'something_else' }, "The inbox folder can't be reached."],
  ];
  for (const [status, text] of cases) assert.equal(words.inboxStatusText(status, now).text, text, JSON.stringify(status));
  assert.equal(words.rejectedText('too_large'), 'One file was not added: it is larger than 200 MB.');
  assert.equal(words.rejectedText('unsupported'), 'One file was not added: its format is not supported.');
  assert.equal(words.rejectedText('error'), 'One file was not added: it could not be read.');
  assert.equal(words.rejectedText(null), null);
});

const note = (id, over = {}) => ({
  id,
  captured_at: 1_780_000_000 - id * 60,
  origin: 'import',
  original_filename: `idea-${id}.m4a`,
  audio_status: 'present',
  duration_ms: 94_000,
  transcript: null,
  title: null,
  gist: null,
  entities: [],
  tasks: [],
  enrichment: null,
  process_status: 'pending',
  process_error: null,
  created_at: 1_780_000_000,
  ...over,
});

const NOTES = [
  note(3, {
    process_status: 'ok',
    title: 'Migration stand-up',
    gist: 'Move the handlers first.',
    transcript: 'We agreed <img src=x onerror="window.__xss=1"> to move the handlers first.',
    entities: [{ name: 'Fernterm', note: null }],
    tasks: ['Write the plan'],
  }),
  note(2, { process_status: 'error', process_error: 'decode failed: bad header' }),
  note(1, { process_status: 'transcribed', process_error: 'sense_stalled', transcript: 'Call the bank.' }),
];

const FIXTURES = {
  voice_note_list: { value: NOTES },
  voice_note_recording_available: { value: true },
  voice_note_get_language: { value: 'auto' },
  voice_inbox_get_settings: {
    value: { enabled: true, configured: true, path: '/home/me/Sync/ORVO Voice Inbox', folder_name: 'ORVO Voice Inbox', interval_secs: 900 },
  },
  voice_inbox_get_status: { value: null },
};

async function openNotes(fixtures = FIXTURES, theme) {
  const p = await open('index.html', { fixtures, width: 1200, height: 900, theme });
  await p.click('.sidebar [data-view="voice_notes"]');
  await p.waitForSelector('[data-testid="view-voice_notes"]');
  return p;
}

test('the list shows each note with its state, as text; opening sends pending notes on their way', async () => {
  const p = await openNotes();
  await p.waitForSelector('[data-testid="voice-note"]');
  const states = await p.$$eval('[data-testid="note-state"]', (e) => e.map((x) => x.textContent));
  assert.deepEqual(states, ['Ready', 'Failed', 'Waiting for the language model']);
  const first = await p.textContent('[data-note-id="3"]');
  assert.match(first, /Migration stand-up/);
  assert.match(first, /1:34/);
  assert.match(await p.textContent('[data-note-id="2"]'), /idea-2\.m4a[\s\S]*decode failed: bad header/);
  // The transcript is text, never markup.
  await p.click('[data-note-id="3"] summary:has-text("Transcript")');
  assert.match(await p.textContent('[data-note-id="3"] .transcript'), /<img src=x onerror=/);
  assert.equal(await p.evaluate(() => window.__xss), undefined);
  assert.equal((await calls(p, 'voice_note_process_pending')).length, 1);
  assert.deepEqual(p.errors, []);
  await p.closeAll();
});

test('without the speech model a queued note says it waits for it and leads to its set-up', async () => {
  const speech = {
    id: 'speech',
    state: 'missing',
    folder: '/home/me/.tallowen/.whisper_cache/whisper-base-multilang-v1',
    files: ['ggml-base.bin'],
    archive: 'whisper-base-multilang-v1.tgz',
    not_configured: 'no SHA-256 configured for whisper-base-multilang-v1.tgz',
  };
  const p = await openNotes({
    ...FIXTURES,
    voice_note_list: { value: [note(4)] },
    local_models_status: { value: { models: [speech], setup_skipped: true } },
  });
  await until(
    p,
    () => document.querySelector('[data-testid="note-state"]')?.textContent === 'Waiting for the speech model',
    null,
    'waiting',
  );
  assert.match(await p.textContent('[data-testid="model-missing-speech"]'), /speech model is not on this computer yet/);
  await screenshot(p, 'main-voice-notes-waiting-for-model');
  await p.click('[data-testid="note-model-setup"]');
  await p.waitForSelector('[data-testid="view-settings"] [data-testid="model-speech"]');
  assert.match(await p.textContent('[data-testid="model-speech"]'), /Speech model[\s\S]*Missing[\s\S]*ggml-base\.bin/);
  assert.match(
    await p.textContent('[data-testid="model-speech"] [data-testid="model-setting"]'),
    /SHA-256 of whisper-base-multilang-v1\.tgz under "model_host"/,
  );
  await p.closeAll();
});

test('empty and failing lists', async () => {
  const p = await openNotes({ ...FIXTURES, voice_note_list: { value: [] } });
  await p.waitForSelector('.empty:has-text("No voice notes yet")');
  await p.closeAll();
  const q = await openNotes({ ...FIXTURES, voice_note_list: { error: 'not available yet: voice_note_list' } });
  await q.waitForSelector('.error:has-text("not available yet: voice_note_list")');
  // The rest of the view still works.
  await q.waitForSelector('[data-testid="record"]');
  await q.closeAll();
});

test('retry, enrich and a confirmed delete reach the core; progress events update the list', async () => {
  const p = await openNotes();
  await p.waitForSelector('[data-note-id="2"]');
  await p.click('[data-note-id="2"] button:has-text("Retry")');
  await p.click('[data-note-id="1"] button:has-text("Retry")');
  await p.click('[data-note-id="3"] button:has-text("Enrich")');
  await p.click('[data-note-id="3"] button:has-text("Delete")');
  assert.equal((await calls(p, 'voice_note_delete')).length, 0, 'delete asks first');
  await p.click('[data-note-id="3"] button:has-text("Delete for good")');
  await until(p, () => window.__bridge.named('voice_note_delete').length === 1, null, 'delete');
  assert.deepEqual(
    (await calls(p, 'voice_note_retry')).map((c) => c.args.id),
    [2, 1],
  );
  assert.deepEqual(
    (await calls(p, 'voice_note_enrich')).map((c) => c.args.id),
    [3],
  );
  assert.deepEqual((await calls(p, 'voice_note_delete'))[0].args, { id: 3 });

  const lists = (await calls(p, 'voice_note_list')).length;
  await fire(p, 'voice-note-progress', { stage: 'started', id: 0, done: 0, total: 2 });
  await p.waitForSelector('[data-testid="vn-progress"]:has-text("Transcribing 1 of 2…")');
  await fire(p, 'voice-note-progress', { stage: 'enrich', id: 3, phase: 'start' });
  await p.waitForSelector('[data-note-id="3"] [data-testid="note-state"]:has-text("Enriching…")');
  await fire(p, 'voice-note-progress', { stage: 'finished', id: 0, done: 2, total: 2 });
  await until(p, () => !document.querySelector('[data-testid="vn-progress"]'), null, 'progress gone');
  await until(p, (n) => window.__bridge.named('voice_note_list').length > n, lists, 'list reloaded');
  await p.closeAll();
});

test('recording shows the level meter; attach imports the picked paths and reports what was not added', async () => {
  const p = await openNotes({
    ...FIXTURES,
    voice_note_stop_recording: { value: 7 },
    voice_note_import: {
      value: [
        { status: 'imported', id: 8, filename: 'a.m4a', reason: null },
        { status: 'rejected', id: null, filename: 'b.txt', reason: 'Unsupported audio format: .txt' },
        { status: 'duplicate', id: null, filename: 'c.wav', reason: null },
      ],
    },
  });
  await p.click('[data-testid="record"]');
  await p.waitForSelector('[data-testid="stop"]');
  await fire(p, 'audio-level', { level: 0.5 });
  await until(p, () => document.querySelector('[data-testid="level"]')?.getAttribute('aria-valuenow') === '50', null, 'level');
  await p.click('[data-testid="stop"]');
  await p.waitForSelector('[data-testid="record"]');
  assert.equal((await calls(p, 'voice_note_stop_recording')).length, 1);

  await p.evaluate(() => {
    window.__ORVO__.shell.dialog = { open: async (o) => ((window.__dialog = o), ['/home/me/a.m4a', '/home/me/b.txt', '/home/me/c.wav']) };
  });
  await p.click('[data-testid="attach"]');
  await p.waitForSelector('.import-problems');
  assert.deepEqual((await calls(p, 'voice_note_import'))[0].args, { paths: ['/home/me/a.m4a', '/home/me/b.txt', '/home/me/c.wav'] });
  assert.match(
    await p.textContent('.import-problems'),
    /b\.txt: Unsupported audio format: \.txt[\s\S]*c\.wav: already in your voice notes/,
  );
  assert.ok((await p.evaluate(() => window.__dialog.filters[0].extensions)).includes('m4a'));

  // A cancelled picker imports nothing.
  await p.evaluate(() => {
    window.__ORVO__.shell.dialog = { open: async () => null };
  });
  await p.click('[data-testid="attach"]');
  await p.selectOption('select[aria-label="Transcription language"]', 'ru');
  await until(p, () => window.__bridge.named('voice_note_set_language').length === 1, null, 'language');
  assert.equal((await calls(p, 'voice_note_import')).length, 1);
  assert.deepEqual((await calls(p, 'voice_note_set_language'))[0].args, { language: 'ru' });
  assert.equal(await p.$eval('select[aria-label="Transcription language"] option', (o) => o.textContent), 'Auto-detect');
  await p.closeAll();
});

test('the picker the shell refuses leaves a path field that imports', async () => {
  const p = await openNotes({
    ...FIXTURES,
    voice_note_import: { value: [{ status: 'imported', id: 9, filename: 'x.wav', reason: null }] },
  });
  await p.evaluate(() => {
    window.__ORVO__.shell.dialog = {
      open: async () => {
        throw 'operation dialog|open is not available';
      },
    };
  });
  await p.click('[data-testid="attach"]');
  await p.fill('input[aria-label="Audio file path"]', ' /tmp/x.wav ');
  await p.click('button:has-text("Add")');
  await until(p, () => window.__bridge.named('voice_note_import').length === 1, null, 'import');
  assert.deepEqual((await calls(p, 'voice_note_import'))[0].args, { paths: ['/tmp/x.wav'] });
  await p.closeAll();
});

test('inbox: set-up, auto-sync with its interval, sync now, status events and dismissing a notice', async () => {
  const fresh = { enabled: false, configured: false, path: null, folder_name: null, interval_secs: 900 };
  const made = { enabled: true, configured: true, path: '/home/me/ORVO Voice Inbox', folder_name: 'ORVO Voice Inbox', interval_secs: 900 };
  const scanned = {
    syncing: false,
    folder_name: 'ORVO Voice Inbox',
    last_scan_unix: Math.floor(Date.now() / 1000),
    error: null,
    added: 2,
    downloading: false,
    rejected: null,
  };
  const p = await openNotes({
    ...FIXTURES,
    voice_inbox_get_settings: { value: fresh },
    voice_inbox_create_folder: { value: made },
    voice_inbox_sync_now: { value: scanned },
  });
  await p.click('[data-testid="inbox-setup"]');
  await p.waitForSelector('[data-testid="inbox"] strong:has-text("ORVO Voice Inbox")');
  await p.waitForSelector('[data-testid="inbox-status"]:has-text("Not checked yet")');

  await p.selectOption('select[aria-label="Check interval"]', '300');
  await p.click('[data-testid="inbox-auto"]');
  await until(p, () => window.__bridge.named('voice_inbox_set_settings').length === 2, null, 'settings');
  assert.deepEqual(
    (await calls(p, 'voice_inbox_set_settings')).map((c) => c.args),
    [
      { enabled: true, intervalSecs: 300 },
      { enabled: false, intervalSecs: 300 },
    ],
  );

  const lists = (await calls(p, 'voice_note_list')).length;
  await p.click('[data-testid="inbox-sync"]');
  await p.waitForSelector('[data-testid="inbox-status"]:has-text("Added 2 recordings")');
  await until(p, (n) => window.__bridge.named('voice_note_list').length > n, lists, 'list reloaded after sync');

  await fire(p, 'voice-inbox-status', { ...scanned, syncing: true, last_scan_unix: null });
  await p.waitForSelector('[data-testid="inbox-status"]:has-text("Checking the inbox folder")');
  await fire(p, 'voice-inbox-status', { ...scanned, added: 0, rejected: 'too_large' });
  await p.waitForSelector('[data-testid="inbox-notice"]:has-text("larger than 200 MB")');
  await p.click('[data-testid="inbox-notice"] button:has-text("Dismiss")');
  await until(p, () => !document.querySelector('[data-testid="inbox-notice"]'), null, 'notice gone');
  assert.equal((await calls(p, 'voice_inbox_dismiss_notice')).length, 1);
  await p.closeAll();
});

test('an inbox set-up that fails shows why', async () => {
  const p = await openNotes({
    ...FIXTURES,
    voice_inbox_get_settings: { value: { enabled: false, configured: false, path: null, folder_name: null, interval_secs: 900 } },
    voice_inbox_create_folder: { error: "Couldn't create the folder: Permission denied" },
  });
  await p.click('[data-testid="inbox-setup"]');
  await p.waitForSelector('[data-testid="inbox"] .error:has-text("Permission denied")');
  await p.closeAll();
});

test('voice notes view in both themes', async () => {
  for (const theme of ['light', 'dark']) {
    const p = await openNotes(
      {
        ...FIXTURES,
        voice_inbox_get_status: {
          value: {
            syncing: false,
            folder_name: 'ORVO Voice Inbox',
            last_scan_unix: Math.floor(Date.now() / 1000) - 300,
            error: null,
            added: 0,
            downloading: false,
            rejected: 'unsupported',
          },
        },
      },
      theme,
    );
    await p.waitForSelector('[data-testid="voice-note"]');
    await screenshot(p, `main-voice-notes-${theme}`);
    await p.closeAll();
  }
});
