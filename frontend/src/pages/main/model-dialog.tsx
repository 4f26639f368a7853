// Preparing the local models: the analysis (text-embedding) model in a panel offered once, and the
// entity model's smaller indicator driven by its progress events.
import { useEffect, useRef, useState } from 'preact/hooks';
import { call, errorText } from '../../shared/bridge';
import { isObject } from '../../shared/checks';
import { useEvent } from '../../shared/hooks';
import type { ModelStatus } from '../../shared/records';
import { MODEL_WORDS, modelFailure } from './model-text';
import { ModelFolder } from './parts/local-models';

export interface ModelProgress {
  phase?: string;
  percent?: number;
  downloaded_bytes?: number;
  total_bytes?: number;
  message?: string;
}

const CAPTIONS = [
  'Downloading the model that links your memories…',
  'This happens once; afterwards everything runs on this computer.',
  'Your screen text never leaves the machine for this step.',
  'Almost there — unpacking takes a moment.',
];
const CAPTION_MS = 4000;

export const mib = (bytes: unknown) => (typeof bytes === 'number' && Number.isFinite(bytes) ? (bytes / 1048576).toFixed(1) : '0.0');

/// The analysis model's set-up, offered once: downloaded with progress where the settings name a
/// model host, otherwise where to copy its files. It sits beside the page, not over it: banners and
/// views stay usable. Skip is remembered.
export function ModelDialog({ model, onClose }: { model: ModelStatus; onClose: () => void }) {
  const fetchable = !model.not_configured;
  const [progress, setProgress] = useState<ModelProgress | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [notYet, setNotYet] = useState(false);
  const [run, setRun] = useState(0);
  const [caption, setCaption] = useState(0);
  const closed = useRef(false);

  useEvent('model-download-progress', (p) => {
    if (isObject(p)) setProgress(p as ModelProgress);
  });

  useEffect(() => {
    if (!fetchable) return;
    const t = setInterval(() => setCaption((c) => (c + 1) % CAPTIONS.length), CAPTION_MS);
    return () => clearInterval(t);
  }, []);

  useEffect(() => {
    if (!fetchable) return;
    let gone = false;
    setError(null);
    setProgress(null);
    call('prepare_ai_model').then(
      () => {
        if (!gone && !closed.current) onClose();
      },
      (e) => !gone && setError(errorText(e)),
    );
    return () => {
      gone = true;
    };
  }, [run]);

  const skip = () => {
    closed.current = true;
    void call('skip_model_setup').catch(() => {});
    onClose();
  };
  // Files copied by hand: the model counts once they are all there.
  const checkAgain = () =>
    void call('local_models_status').then(
      (s) => (s?.models.some((m) => m.id === 'embedding' && m.state === 'present') ? onClose() : setNotYet(true)),
      () => setNotYet(true),
    );
  const w = MODEL_WORDS.embedding;
  const pct = Math.max(0, Math.min(100, Math.round(Number(progress?.percent) || 0)));
  const phase = progress?.phase === 'extracting' ? 'Unpacking' : progress?.phase === 'ready' ? 'Ready' : 'Downloading';
  return (
    <div class="model-panel" role="dialog" aria-modal="false" aria-labelledby="model-title" data-testid="model-dialog">
      <h2 id="model-title">{fetchable ? 'Getting the analysis model' : 'Set up the analysis model'}</h2>
      <p class="small">{w.purpose}</p>
      <p class="muted small">{w.without}</p>
      {fetchable && !error && (
        <>
          <div class="progress" role="progressbar" aria-valuenow={pct} aria-valuemin={0} aria-valuemax={100}>
            <div class="bar" style={{ width: `${pct}%` }} />
          </div>
          <p class="small">
            {phase} · {pct}%{progress?.total_bytes ? ` · ${mib(progress.downloaded_bytes)} / ${mib(progress.total_bytes)} MiB` : ''}
          </p>
          <p class="muted small caption">{CAPTIONS[caption]}</p>
        </>
      )}
      {error && <FailureText error={error} />}
      {(!fetchable || error) && (
        <>
          <ModelFolder model={model} />
          {notYet && (
            <p class="notice small" data-testid="model-not-yet">
              Not all of its files are in the folder yet.
            </p>
          )}
          <details class="small muted">
            <summary>Technical details</summary>
            The app can also download the model itself when the settings file names a model host and the SHA-256 of {model.archive}; see
            "Local models" in the README.
          </details>
        </>
      )}
      <div class="row end">
        <button onClick={skip}>Skip</button>
        {!fetchable && (
          <button class="primary" onClick={checkAgain}>
            I've copied the files
          </button>
        )}
        {error && (
          <button class="primary" onClick={() => setRun((r) => r + 1)}>
            Retry
          </button>
        )}
      </div>
    </div>
  );
}

function FailureText({ error }: { error: string }) {
  const f = modelFailure(error);
  return (
    <div class="model-failure" data-testid="model-failure">
      <p class="error">{f.headline}</p>
      <p class="small">{f.hint}</p>
      <p class="muted small detail">{f.detail}</p>
    </div>
  );
}

const READY_MS = 1200;

/// The entity model's preparation, shown only while it runs or just after it ends.
export function EntityModelIndicator() {
  const [state, setState] = useState<{ kind: 'busy' | 'ready' | 'error'; percent: number } | null>(null);
  const hide = useRef<ReturnType<typeof setTimeout>>();
  useEvent('ner-model-progress', (p) => {
    clearTimeout(hide.current);
    const phase = isObject(p) ? p.phase : null;
    if (phase === 'ready') {
      setState({ kind: 'ready', percent: 100 });
      hide.current = setTimeout(() => setState(null), READY_MS);
    } else if (phase === 'error') {
      setState({ kind: 'error', percent: 0 });
    } else {
      setState({ kind: 'busy', percent: Math.max(0, Math.min(100, Math.round(Number(isObject(p) ? p.percent : 0) || 0))) });
    }
  });
  useEffect(() => () => clearTimeout(hide.current), []);
  if (!state) return null;
  return (
    <div class={`ner-indicator ${state.kind}`} role="status" data-testid="ner-indicator">
      {state.kind === 'busy' && <span>Preparing smart highlights… {state.percent}%</span>}
      {state.kind === 'ready' && <span>Smart highlights ready</span>}
      {state.kind === 'error' && (
        <span>
          <strong>Couldn't prepare smart highlights</strong>
          <span class="muted"> We'll try again next time you open the app.</span>
          <button class="link" aria-label="Close" onClick={() => setState(null)}>
            ×
          </button>
        </span>
      )}
    </div>
  );
}
