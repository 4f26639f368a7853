// Preparing the local models: the text-embedding model in a dialog (downloaded once), and the
// entity model's smaller indicator driven by its progress events.
import { useEffect, useRef, useState } from 'preact/hooks';
import { call, errorText } from '../../shared/bridge';
import { isObject } from '../../shared/checks';
import { useEvent } from '../../shared/hooks';
import { modelFailure } from './model-text';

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

export function ModelDialog({ onClose }: { onClose: () => void }) {
  const [progress, setProgress] = useState<ModelProgress | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [run, setRun] = useState(0);
  const [caption, setCaption] = useState(0);
  const closed = useRef(false);

  useEvent('model-download-progress', (p) => {
    if (isObject(p)) setProgress(p as ModelProgress);
  });

  useEffect(() => {
    const t = setInterval(() => setCaption((c) => (c + 1) % CAPTIONS.length), CAPTION_MS);
    return () => clearInterval(t);
  }, []);

  useEffect(() => {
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
    onClose();
  };
  const pct = Math.max(0, Math.min(100, Math.round(Number(progress?.percent) || 0)));
  const phase = progress?.phase === 'extracting' ? 'Unpacking' : progress?.phase === 'ready' ? 'Ready' : 'Downloading';
  return (
    <div class="modal-backdrop">
      <div class="modal" role="dialog" aria-modal="true" aria-labelledby="model-title" data-testid="model-dialog">
        <h2 id="model-title">AI Model</h2>
        <p class="muted">One-time setup · takes a couple of minutes</p>
        {error ? (
          <FailureText error={error} />
        ) : (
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
        <div class="row end">
          <button onClick={skip}>Skip</button>
          {error && (
            <button class="primary" onClick={() => setRun((r) => r + 1)}>
              Retry
            </button>
          )}
        </div>
      </div>
    </div>
  );
}

function FailureText({ error }: { error: string }) {
  const f = modelFailure(error);
  return (
    <div class={f.calm ? 'model-failure calm' : 'model-failure'} data-testid="model-failure">
      <p class={f.calm ? 'notice' : 'error'}>{f.headline}</p>
      {f.hint && <p class="small">{f.hint}</p>}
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
