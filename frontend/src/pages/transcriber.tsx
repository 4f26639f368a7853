import { render } from 'preact';
import { useEffect, useRef, useState } from 'preact/hooks';
import { call, errorText, inShell } from '../shared/bridge';
import { finiteOrNull, isObject } from '../shared/checks';
import { useEvent, useKey } from '../shared/hooks';
import { entityType } from '../shared/palette';
import { languageOptions } from '../shared/languages';
import { KEYS } from '../shared/storage';
import { mmss } from '../shared/dates';
import { AgentPane, DragBar, ErrorLine, RuntimeMissing } from '../shared/ui';
import { persistPosition, restorePosition } from '../shared/win';
import { HeardEntity, MAX_PHRASES, mergeEntities, Source, SOURCES, startTranscriber, stopTranscriber } from './transcriber-client';
import '../shared/base.css';
import './transcriber.css';
import { followTheme } from '../shared/theme';

const OWNER = 'tovra';

interface Phrase {
  text: string;
  speaker: string;
}

export function agentPrompt(text: string, phrases: Phrase[]): string {
  const recent = phrases.slice(-6).map((p) => `${p.speaker}: ${p.text}`);
  return [`Tell me about ${text}.`, '', 'Context from the live call (oldest first):', ...recent].join('\n');
}

function Transcriber() {
  const [running, setRunning] = useState(false);
  const [busy, setBusy] = useState(false);
  const [source, setSource] = useState<Source>('you');
  const [language, setLanguage] = useState('en');
  const [detected, setDetected] = useState<string | null>(null);
  const [phrases, setPhrases] = useState<Phrase[]>([]);
  const [entities, setEntities] = useState<HeardEntity[]>([]);
  const [level, setLevel] = useState(0);
  const [mic, setMic] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  // Running but a source failed: the dot says so until the pipeline reports running again.
  const [deaf, setDeaf] = useState(false);
  const [elapsed, setElapsed] = useState(0);
  const [agent, setAgent] = useState<HeardEntity | null>(null);
  const [prompt, setPrompt] = useState('');
  const owns = useRef(false);

  useEffect(() => {
    if (!inShell()) return;
    call('transcriber_get_language').then(
      (l) => typeof l === 'string' && l && setLanguage(l),
      () => {},
    );
    void restorePosition(
      KEYS.transcriberPosition,
      (p, m) =>
        p.x >= m.position.x && p.y >= m.position.y && p.x <= m.position.x + m.size.width - 80 && p.y <= m.position.y + m.size.height - 80,
      true,
    );
    return persistPosition(KEYS.transcriberPosition);
  }, []);

  useEffect(() => {
    if (!running || deaf) return;
    const t = setInterval(() => setElapsed((s) => s + 1), 1000);
    return () => clearInterval(t);
  }, [running, deaf]);

  const start = async () => {
    if (busy || running) return;
    setBusy(true);
    setError(null);
    try {
      await startTranscriber(OWNER, source);
      owns.current = true;
      setDeaf(false);
      setRunning(true);
    } catch (e) {
      setError(errorText(e));
    } finally {
      setBusy(false);
    }
  };
  const pause = async () => {
    if (!running) return;
    setRunning(false);
    setDeaf(false);
    owns.current = false;
    setLevel(0);
    try {
      await stopTranscriber(OWNER);
    } catch (e) {
      setError(errorText(e));
    }
  };
  const changeSource = async (s: Source) => {
    setSource(s);
    if (!owns.current) return;
    try {
      await call('transcriber_set_mic_enabled', { enabled: s !== 'remote' });
      await call('transcriber_set_system_enabled', { enabled: s !== 'you' });
    } catch (e) {
      setError(errorText(e));
    }
  };

  useEvent('pipeline-status', (p) => {
    if (!isObject(p)) return;
    if (p.status === 'language' && typeof p.message === 'string') setDetected(p.message);
    if (p.status === 'paused' || p.status === 'error' || p.status === 'loading') setLevel(0);
    if (p.status === 'error' && owns.current) {
      setError(typeof p.message === 'string' ? p.message : 'Transcription failed');
      setDeaf(true);
    }
    // The sources came back (after a sound-server restart, say): the error no longer holds.
    if (p.status === 'running' && owns.current) {
      setError(null);
      setDeaf(false);
    }
  });
  useEvent('transcript-final', (p) => {
    if (!isObject(p) || typeof p.text !== 'string' || !p.text.trim()) return;
    const phrase: Phrase = { text: p.text, speaker: p.speaker === 'remote' ? 'remote' : 'you' };
    setPhrases((l) => [...l, phrase].slice(-MAX_PHRASES));
  });
  useEvent('mic-state', (p) => {
    if (owns.current && isObject(p) && typeof p.enabled === 'boolean') {
      const on = p.enabled;
      setSource((s) => (on ? (s === 'remote' ? 'both' : s) : s === 'both' ? 'remote' : s));
    }
  });
  useEvent('system-state', (p) => {
    if (owns.current && isObject(p) && typeof p.enabled === 'boolean') {
      const on = p.enabled;
      setSource((s) => (on ? (s === 'you' ? 'both' : s) : s === 'both' ? 'you' : s));
    }
  });
  useEvent('mic-device', (p) => isObject(p) && typeof p.name === 'string' && setMic(p.name));
  useEvent('audio-level', (p) => {
    const level = isObject(p) ? finiteOrNull(p.level) : null;
    if (level !== null) setLevel(Math.max(0, Math.min(1, level)));
  });
  useEvent(
    'ner-entities',
    (p) => isObject(p) && setEntities((l) => mergeEntities(l, p.entities, p.speaker === 'remote' ? 'remote' : 'you')),
  );
  useEvent('transcriber-window-hiding', () => {
    void pause();
    setPhrases([]);
    setEntities([]);
    setAgent(null);
    setElapsed(0);
  });

  useKey((e) => {
    const t = e.target as HTMLElement;
    if (e.key === ' ' && !t.closest('input,textarea,select,button')) {
      e.preventDefault();
      void (running ? pause() : start());
    } else if (e.key === 'Escape') {
      if (agent) setAgent(null);
      else void call('close_transcriber_overlay').catch(() => {});
    }
  });

  if (!inShell()) return <RuntimeMissing />;

  const openEntity = (e: HeardEntity) => {
    if (e.match?.found && e.match.canonical_name) {
      void call('open_entity_profile', { canonicalName: e.match.canonical_name }).catch((x) => setError(errorText(x)));
      return;
    }
    setAgent(e);
    setPrompt(agentPrompt(e.text, phrases));
  };

  return (
    <div class="transcriber">
      <DragBar>
        <span class="title">Tovra</span>
        <span class={`rec${running && !deaf ? ' on' : ''}`} data-testid="rec" aria-hidden="true" />
        <div class="meter" aria-label="Input level">
          <div style={{ width: `${Math.round(level * 100)}%` }} />
        </div>
      </DragBar>
      <div class="controls">
        <button class="primary" onClick={() => void (running ? pause() : start())} disabled={busy}>
          {running ? 'Pause' : 'Start'}
        </button>
        <div class="seg" role="group" aria-label="Audio source">
          {SOURCES.map((s) => (
            <button key={s.id} aria-pressed={source === s.id} onClick={() => void changeSource(s.id)}>
              {s.label}
            </button>
          ))}
        </div>
        <select
          aria-label="Language"
          value={language}
          onChange={(e) => {
            const l = (e.target as HTMLSelectElement).value;
            setLanguage(l);
            call('transcriber_set_language', { language: l }).catch((x) => setError(errorText(x)));
          }}
        >
          {languageOptions([], language, [['auto', 'Detect']]).map(([id, name]) => (
            <option key={id} value={id}>
              {name}
            </option>
          ))}
        </select>
      </div>
      {source === 'both' && <div class="hint muted">Use headphones: without them the microphone also picks up the speakers.</div>}
      <ErrorLine text={error} />
      {agent ? (
        <div class="pane">
          <div class="pane-head">
            <button onClick={() => setAgent(null)}>← Transcript</button>
            <strong>{agent.text}</strong>
            <button
              onClick={() =>
                void call('open_entity_profile', { canonicalName: agent.match?.canonical_name || agent.text }).catch((x) =>
                  setError(errorText(x)),
                )
              }
            >
              Open full profile
            </button>
          </div>
          <AgentPane prompt={prompt} setPrompt={setPrompt} selected={agent} detected={entities} ocrText="" />
        </div>
      ) : (
        <div class="pane split">
          <div class="phrases" data-testid="phrases">
            {phrases.length === 0 && <div class="empty">{running ? 'Listening…' : 'Press Start to transcribe.'}</div>}
            {phrases.map((p, i) => (
              <p key={i} class={`phrase ${p.speaker}`}>
                <span class="who">{p.speaker}</span>
                {p.text}
              </p>
            ))}
          </div>
          <div class="heard" data-testid="entities">
            {entities.map((e) => {
              const t = entityType(e.class);
              return (
                <button
                  key={`${e.speaker}|${e.class}|${e.text}`}
                  class="card"
                  style={{ borderLeftColor: t.color }}
                  onClick={() => openEntity(e)}
                >
                  <span class="card-type" style={{ color: t.color }}>
                    {t.label}
                  </span>
                  <span class="card-name">{e.text}</span>
                  <span class="muted card-meta">
                    {e.match?.found ? `${e.match.sources_count ?? 0} sources` : 'new'} · {e.speaker}
                  </span>
                </button>
              );
            })}
          </div>
        </div>
      )}
      <div class="footer muted">
        <span data-testid="elapsed">{mmss(elapsed)}</span>
        {mic && <span class="mic">{mic}</span>}
        {detected && <span>lang {detected}</span>}
        <span data-testid="entity-count">+{String(entities.length).padStart(2, '0')}</span>
      </div>
    </div>
  );
}

followTheme();
render(<Transcriber />, document.getElementById('transcriber-app')!);
