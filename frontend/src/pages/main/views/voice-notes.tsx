// Voice notes: the list with each note's state, attaching and recording audio, the transcription
// language, and the inbox folder that picks up recordings synced from a phone.
import { useEffect, useRef, useState } from 'preact/hooks';
import { api, call, errorText } from '../../../shared/bridge';
import { finiteOrNull, isObject } from '../../../shared/checks';
import { dayAndTime } from '../../../shared/dates';
import { useEvent } from '../../../shared/hooks';
import type { AudioNote, ImportResult, InboxConfigStatus, InboxStatus } from '../../../shared/records';
import { ErrorLine } from '../../../shared/ui';
import { Card } from '../kit/card';
import { LanguageSelect } from '../kit/language-select';
import { Section } from '../kit/section';
import { Switch } from '../kit/switch';
import { toast } from '../toast';
import { modelOf, ModelMissingNote, openModelSettings, useLocalModels } from '../parts/local-models';
import { useAction, useCommand } from '../use-command';
import type { ViewProps } from './types';
import { onVoiceNotesChanged, setVoiceRecording } from './voice-bus';
import { duration, inboxStatusText, noteState, rejectedText } from './voice-text';
import './settings.css';

const AUDIO_EXTENSIONS = ['wav', 'mp3', 'm4a', 'aac', 'ogg', 'oga', 'mp4', 'caf', 'aif', 'opus', 'flac', 'webm', 'aiff'];

type Note = AudioNote;

/// One line per file that was not added, plus a count of those that were.
function summarise(results: ImportResult[] | undefined): { added: number; problems: string[] } {
  let added = 0;
  const problems: string[] = [];
  for (const r of results ?? []) {
    const name = typeof r.filename === 'string' ? r.filename : 'A file';
    if (r.status === 'imported') added++;
    else if (r.status === 'duplicate') problems.push(`${name}: already in your voice notes`);
    else problems.push(`${name}: ${typeof r.reason === 'string' ? r.reason : 'not added'}`);
  }
  return { added, problems };
}

function NoteCard(props: { note: Note; highlight: boolean; enriching: boolean; speechModel: boolean; onChanged: () => void }) {
  const n = props.note;
  const st = noteState(n.process_status, n.process_error, props.speechModel);
  const act = useAction();
  const [confirm, setConfirm] = useState(false);
  const title = (n.title && n.title.trim()) || n.original_filename || 'Voice note';
  const entities = n.entities;
  const tasks = n.tasks;
  const briefs = n.enrichment?.briefs ?? [];
  const plan = n.enrichment?.plan ?? [];
  const run = (f: () => Promise<unknown>) => void act.run(f).then((ok) => ok && props.onChanged());
  return (
    <article class={`note${props.highlight ? ' highlight' : ''}`} data-note-id={n.id} data-testid="voice-note">
      <div class="note-head">
        <span class="title">{title}</span>
        <span class="muted">{dayAndTime(n.captured_at)}</span>
        {duration(n.duration_ms) && <span class="muted">{duration(n.duration_ms)}</span>}
        <span class={`note-state tone-${st.tone}`} data-testid="note-state">
          {props.enriching ? 'Enriching…' : st.label}
        </span>
      </div>
      {n.process_status === 'error' && n.process_error && <div class="error">{n.process_error}</div>}
      {n.gist && <p class="gist">{n.gist}</p>}
      {tasks.length > 0 && (
        <ul class="tasks">
          {tasks.map((t, i) => (
            <li key={i}>{t}</li>
          ))}
        </ul>
      )}
      {entities.length > 0 && (
        <div class="chips">
          {entities.map((e) => (
            <span class="chip" key={e.name} title={e.note ?? undefined}>
              {e.name}
            </span>
          ))}
        </div>
      )}
      {(briefs.length > 0 || plan.length > 0) && (
        <details>
          <summary>Memory brief</summary>
          {briefs.map((b) => (
            <div key={b.name}>
              <strong>{b.name}</strong>
              {b.definition && <span> — {b.definition}</span>}
              {b.key_facts.length > 0 && (
                <ul>
                  {b.key_facts.map((f, i) => (
                    <li key={i}>{f}</li>
                  ))}
                </ul>
              )}
            </div>
          ))}
          {plan.length > 0 && (
            <>
              <div class="muted">Next steps</div>
              <ol>
                {plan.map((p, i) => (
                  <li key={i}>{p}</li>
                ))}
              </ol>
            </>
          )}
        </details>
      )}
      {n.transcript && (
        <details>
          <summary>Transcript</summary>
          <div class="transcript">{n.transcript}</div>
        </details>
      )}
      <div class="note-actions">
        {n.process_status === 'pending' && !props.speechModel && (
          <button data-testid="note-model-setup" onClick={openModelSettings}>
            Set up the speech model
          </button>
        )}
        {st.retry && (
          <button disabled={act.busy} onClick={() => run(() => call('voice_note_retry', { id: n.id }))}>
            Retry
          </button>
        )}
        {st.enrich && (
          <button disabled={act.busy || props.enriching} onClick={() => run(() => call('voice_note_enrich', { id: n.id }))}>
            {n.enrichment ? 'Enrich again' : 'Enrich'}
          </button>
        )}
        {!confirm && (
          <button disabled={act.busy} onClick={() => setConfirm(true)}>
            Delete
          </button>
        )}
        {confirm && (
          <>
            <button class="danger" disabled={act.busy} onClick={() => run(() => call('voice_note_delete', { id: n.id }))}>
              Delete for good
            </button>
            <button onClick={() => setConfirm(false)}>Cancel</button>
          </>
        )}
      </div>
      <ErrorLine text={act.error} />
    </article>
  );
}

function Recorder(props: { onDone: (id: unknown) => void }) {
  const available = useCommand('voice_note_recording_available', {}, []);
  const [recording, setRecording] = useState(false);
  const [level, setLevel] = useState(0);
  const act = useAction();
  useEvent('audio-level', (p) => {
    const level = isObject(p) ? finiteOrNull(p.level) : null;
    if (recording && level !== null) setLevel(Math.min(1, Math.max(0, level)));
  });
  useEffect(() => setVoiceRecording(recording), [recording]);
  useEffect(() => () => setVoiceRecording(false), []);
  if (available.data !== true) return null;
  const start = () =>
    void act.run(async () => {
      await call('voice_note_start_recording');
      setLevel(0);
      setRecording(true);
    });
  const stop = () =>
    void act.run(async () => {
      try {
        props.onDone(await call('voice_note_stop_recording'));
      } finally {
        // The core ends the recording whether or not the import worked.
        setRecording(false);
      }
    });
  return (
    <>
      {!recording ? (
        <button data-testid="record" disabled={act.busy} onClick={start}>
          Record
        </button>
      ) : (
        <button class="primary" data-testid="stop" disabled={act.busy} onClick={stop}>
          Stop
        </button>
      )}
      {recording && (
        <div
          class="meter"
          role="meter"
          aria-label="Input level"
          aria-valuemin={0}
          aria-valuemax={100}
          aria-valuenow={Math.round(level * 100)}
          data-testid="level"
        >
          <div style={{ width: `${Math.round(level * 100)}%` }} />
        </div>
      )}
      {act.error && (
        <span class="error" role="alert">
          {act.error}
        </span>
      )}
    </>
  );
}

function Language() {
  const lang = useCommand('voice_note_get_language', {}, []);
  const act = useAction();
  return (
    <label class="row" style={{ padding: 0 }}>
      <span class="muted">Language</span>
      <LanguageSelect
        label="Transcription language"
        stored={lang.data ?? 'auto'}
        first={[['auto', 'Auto-detect']]}
        run={act.run}
        save={(v) => call('voice_note_set_language', { language: v })}
      />
      {act.error && <span class="error">{act.error}</span>}
    </label>
  );
}

function Attach(props: { onImported: () => void }) {
  const [problems, setProblems] = useState<string[]>([]);
  const [typed, setTyped] = useState<string | null>(null);
  const act = useAction();
  const importPaths = (paths: string[]) =>
    act.run(async () => {
      setProblems([]);
      if (paths.length === 0) return;
      const r = summarise(await call('voice_note_import', { paths }));
      setProblems(r.problems);
      if (r.added > 0)
        toast(r.added === 1 ? 'Voice note added' : `${r.added} voice notes added`, 'Transcription starts in the background.');
      props.onImported();
    });
  const pick = async () => {
    const open = api()?.shell?.dialog?.open;
    if (typeof open !== 'function') {
      setTyped('');
      return;
    }
    let chosen: unknown;
    try {
      chosen = await open({
        multiple: true,
        directory: false,
        title: 'Attach audio',
        filters: [{ name: 'Audio', extensions: AUDIO_EXTENSIONS }],
      });
    } catch (e) {
      // No picker from the shell: the path can still be typed.
      setProblems([`The file picker is not available: ${errorText(e)}`]);
      setTyped('');
      return;
    }
    // The shell's picker answers a path, a list of them, or objects with a `path`.
    const paths = (Array.isArray(chosen) ? (chosen as unknown[]) : chosen == null ? [] : [chosen])
      .map((p) => (isObject(p) && typeof p.path === 'string' ? p.path : p))
      .filter((p): p is string => typeof p === 'string' && p !== '');
    await importPaths(paths);
  };
  return (
    <>
      <button class="primary" data-testid="attach" disabled={act.busy} onClick={() => void pick()}>
        Attach audio
      </button>
      {typed !== null && (
        <form
          class="row"
          style={{ padding: 0 }}
          onSubmit={(e) => {
            e.preventDefault();
            const p = typed.trim();
            if (p) void importPaths([p]).then((ok) => ok && setTyped(null));
          }}
        >
          <input
            type="text"
            aria-label="Audio file path"
            placeholder="/home/you/Music/idea.m4a"
            value={typed}
            onInput={(e) => setTyped((e.target as HTMLInputElement).value)}
          />
          <button type="submit" disabled={act.busy || !typed.trim()}>
            Add
          </button>
        </form>
      )}
      {act.error && (
        <span class="error" role="alert">
          {act.error}
        </span>
      )}
      {problems.length > 0 && (
        <div class="error import-problems" role="alert" style={{ flexBasis: '100%' }}>
          {problems.map((p, i) => (
            <div key={i}>{p}</div>
          ))}
        </div>
      )}
    </>
  );
}

const INTERVALS: [number, string][] = [
  [60, 'Every minute'],
  [300, 'Every 5 minutes'],
  [900, 'Every 15 minutes'],
  [1800, 'Every 30 minutes'],
  [3600, 'Every hour'],
];

function Inbox(props: { onAdded: () => void }) {
  const cfg = useCommand('voice_inbox_get_settings', {}, []);
  const stat = useCommand('voice_inbox_get_status', {}, []);
  const [config, setConfig] = useState<InboxConfigStatus | null>(null);
  const [status, setStatus] = useState<InboxStatus | null | undefined>(undefined);
  const act = useAction();
  useEffect(() => {
    if (cfg.data) setConfig(cfg.data);
  }, [cfg.data]);
  useEvent('voice-inbox-status', (p) => {
    // The event carries the core's InboxStatus, every member written.
    if (!isObject(p)) return;
    const s = p as unknown as InboxStatus;
    setStatus(s);
    if (!s.syncing && typeof s.added === 'number' && s.added > 0) props.onAdded();
  });
  const current: InboxStatus | null = status !== undefined ? status : (stat.data ?? null);
  const configured = !!config?.configured;
  const interval = config?.interval_secs ?? 900;
  const setSettings = (enabled: boolean, intervalSecs: number) => {
    const before = config;
    if (config) setConfig({ ...config, enabled, interval_secs: intervalSecs });
    void act.run(() => call('voice_inbox_set_settings', { enabled, intervalSecs })).then((ok) => !ok && setConfig(before));
  };
  const line = inboxStatusText(current);
  const notice = rejectedText(current?.rejected);
  return (
    <Card
      title="Phone inbox"
      hint="Recordings saved into this folder are added as voice notes. Point your phone's voice recorder at a folder that syncs to this computer (for example with a file-sync app), or drop files in by hand."
      testid="inbox"
    >
      <Section state={cfg} empty="The inbox is not available." isEmpty={() => !config}>
        {() =>
          !configured ? (
            <div class="row">
              <span class="row-label">No inbox folder yet.</span>
              <button
                class="primary"
                data-testid="inbox-setup"
                disabled={act.busy}
                onClick={() =>
                  void act.run(async () => {
                    const r = await call('voice_inbox_create_folder');
                    if (r) setConfig(r);
                  })
                }
              >
                Set up inbox folder
              </button>
            </div>
          ) : (
            <>
              <div class="row">
                <span class="row-label">
                  Folder: <strong>{config?.folder_name ?? ''}</strong>
                  {config?.path && <div class="muted hint">{config.path}</div>}
                </span>
                <button disabled={act.busy} onClick={() => void act.run(() => call('voice_inbox_reveal'))}>
                  Show in file manager
                </button>
              </div>
              <div class="row">
                <Switch
                  label="Check the folder automatically"
                  testid="inbox-auto"
                  checked={!!config?.enabled}
                  onChange={(v) => setSettings(v, interval)}
                />
                <select
                  aria-label="Check interval"
                  value={String(interval)}
                  disabled={!config?.enabled}
                  onChange={(e) => setSettings(!!config?.enabled, Number((e.target as HTMLSelectElement).value))}
                >
                  {INTERVALS.map(([v, l]) => (
                    <option key={v} value={String(v)}>
                      {l}
                    </option>
                  ))}
                  {!INTERVALS.some(([v]) => v === interval) && <option value={String(interval)}>Every {interval} s</option>}
                </select>
                <span class="spacer" style={{ flex: 1 }} />
                <button
                  data-testid="inbox-sync"
                  disabled={act.busy || !!current?.syncing}
                  onClick={() =>
                    void act.run(async () => {
                      const r = await call('voice_inbox_sync_now');
                      if (r) {
                        setStatus(r);
                        if (typeof r.added === 'number' && r.added > 0) props.onAdded();
                      }
                    })
                  }
                >
                  Sync now
                </button>
              </div>
            </>
          )
        }
      </Section>
      {configured && (
        <div class={`muted status inbox-${line.tone}`} data-testid="inbox-status">
          {line.text}
        </div>
      )}
      {notice && (
        <div class="notice-off" data-testid="inbox-notice">
          <span style={{ flex: 1 }}>{notice}</span>
          <button
            onClick={() =>
              void act.run(async () => {
                await call('voice_inbox_dismiss_notice');
                setStatus(current && { ...current, rejected: null });
              })
            }
          >
            Dismiss
          </button>
        </div>
      )}
      <ErrorLine text={act.error} />
    </Card>
  );
}

function progressLine(p: Record<string, unknown> | null): string | null {
  if (!p || (p.stage !== 'started' && p.stage !== 'note')) return null;
  const total = Number(p.total) || 0;
  const done = Math.min(Number(p.done) || 0, total);
  return total > 0 ? `Transcribing ${Math.min(done + 1, total)} of ${total}…` : 'Transcribing…';
}

export default function VoiceNotesView({ payload }: ViewProps) {
  const list = useCommand('voice_note_list', {}, []);
  const models = useLocalModels([list.data]);
  const [progress, setProgress] = useState<Record<string, unknown> | null>(null);
  const [enriching, setEnriching] = useState<Set<number>>(new Set());
  const target = payload && typeof payload.audioSourceId === 'number' ? payload.audioSourceId : null;
  const scrolled = useRef(false);

  // Opening the view sends whatever waits (after a restart, or notes added while it was closed) on its way.
  useEffect(() => {
    void call('voice_note_process_pending').catch(() => {});
  }, []);
  useEffect(() => onVoiceNotesChanged(list.reload), []);
  useEvent('voice-note-progress', (p) => {
    if (!isObject(p)) return;
    if (p.stage === 'started' || p.stage === 'note') setProgress(p);
    if (p.stage === 'finished') setProgress(null);
    if (p.stage === 'enrich' && typeof p.id === 'number') {
      const id = p.id;
      setEnriching((s) => {
        const next = new Set(s);
        if (p.phase === 'start') next.add(id);
        else next.delete(id);
        return next;
      });
    }
    if (
      p.stage === 'note' ||
      p.stage === 'finished' ||
      p.stage === 'sense' ||
      p.stage === 'retry' ||
      (p.stage === 'enrich' && p.phase === 'done')
    )
      list.reload();
  });

  const notes = list.data ?? [];
  useEffect(() => {
    if (target === null || scrolled.current || !notes.some((n) => n.id === target)) return;
    scrolled.current = true;
    document.querySelector(`[data-note-id="${target}"]`)?.scrollIntoView({ block: 'center' });
  }, [list.data]);

  const line = progressLine(progress);
  // Unknown (still loading) counts as there: no waiting text flashes up.
  const speech = modelOf(models, 'speech');
  const speechModel = !speech || speech.state === 'present';
  return (
    <section class="view settings-like voice-notes" data-testid="view-voice_notes">
      <h2>Voice Notes</h2>
      <p class="muted subtitle">Capture spoken ideas — attach, record, or send one from your phone through a synced folder.</p>
      <div class="side-layout vn-layout">
        <div>
          <div class="vn-toolbar">
            <Attach onImported={list.reload} />
            <Recorder onDone={() => list.reload()} />
            <span class="spacer" />
            <Language />
          </div>
          <div class="vn-drop muted">Or drop audio files onto this window.</div>
          <ModelMissingNote id="speech" st={models} />
          {line && (
            <div class="muted status" data-testid="vn-progress">
              {line}
            </div>
          )}
          <Section state={list} empty="No voice notes yet" isEmpty={() => notes.length === 0}>
            {() => (
              <div class="vn-list">
                {notes.map((n) => (
                  <NoteCard
                    key={n.id}
                    note={n}
                    highlight={n.id === target}
                    enriching={enriching.has(n.id)}
                    speechModel={speechModel}
                    onChanged={list.reload}
                  />
                ))}
              </div>
            )}
          </Section>
        </div>
        <Inbox onAdded={list.reload} />
      </div>
    </section>
  );
}
