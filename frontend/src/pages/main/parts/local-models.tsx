// The three local models as the main window shows them: their list in Settings, the folder a
// model's files go into by hand, and the line a view shows while the model it needs is missing.
import { useEffect } from 'preact/hooks';
import { call } from '../../../shared/bridge';
import { isObject } from '../../../shared/checks';
import { useEvent } from '../../../shared/hooks';
import type { LocalModels, ModelStatus } from '../../../shared/records';
import { ErrorLine } from '../../../shared/ui';
import { Card } from '../kit/card';
import { MODEL_WORDS, stateLabel, type ModelId } from '../model-text';
import { navigate } from '../nav';
import { useAction, useCommand, type Loaded } from '../use-command';

/// The models' states, read again when a model's preparation starts or ends, or `deps` change.
export function useLocalModels(deps: unknown[] = []): Loaded<LocalModels> {
  const st = useCommand('local_models_status', {}, deps);
  // A download reports every percent; only its start and its end change a state.
  const onProgress = (p: unknown) => {
    const phase = isObject(p) ? p.phase : null;
    if (phase !== 'downloading' || !st.data?.models.some((m) => m.state === 'downloading')) st.reload();
  };
  useEvent('model-download-progress', onProgress);
  useEvent('ner-model-progress', onProgress);
  useEvent('whisper-model-progress', onProgress);
  return st;
}

export function modelOf(st: Loaded<LocalModels>, id: ModelId): ModelStatus | undefined {
  return st.data?.models.find((m) => m.id === id);
}

export const openModelSettings = () => navigate('settings', { section: 'local-models' });

/// Where the files go, which files, and a button that opens the folder.
export function ModelFolder({ model }: { model: ModelStatus }) {
  const act = useAction();
  return (
    <div class="model-folder" data-testid={`model-folder-${model.id}`}>
      <div class="muted small">Copy these files into the folder below; the app picks them up by itself.</div>
      <code class="path">{model.folder}</code>
      <div class="small">{model.files.join(', ')}</div>
      <div class="row">
        <button disabled={act.busy} onClick={() => void act.run(() => call('reveal_model_folder', { id: model.id }))}>
          Open folder
        </button>
      </div>
      <ErrorLine text={act.error} />
    </div>
  );
}

function ModelRow({ model }: { model: ModelStatus }) {
  const w = MODEL_WORDS[model.id];
  return (
    <div class={`model-row state-${model.state}`} data-testid={`model-${model.id}`}>
      <div class="row">
        <strong>{w.name}</strong>
        <span class={`model-state state-${model.state}`} data-testid="model-state">
          {stateLabel(model.state)}
        </span>
      </div>
      <div class="muted small">{w.purpose}</div>
      {model.state === 'missing' && (
        <>
          <div class="small">{w.without}</div>
          <ModelFolder model={model} />
          {model.not_configured && (
            <div class="muted small" data-testid="model-setting">
              Or let the app download it: set the model host and the SHA-256 of {model.archive} under "model_host" in the settings file (see
              "Local models" in the README).
            </div>
          )}
        </>
      )}
    </div>
  );
}

/// Settings › Local models.
export function LocalModelsCard({ focus }: { focus: boolean }) {
  const st = useLocalModels();
  useEffect(() => {
    if (focus) document.querySelector('[data-testid="local-models"]')?.scrollIntoView({ block: 'start' });
  }, [focus, st.data !== undefined]);
  return (
    <Card title="Local models" hint="These run on this computer; nothing you record leaves it for them." testid="local-models">
      {st.error && <ErrorLine text={st.error} />}
      {(st.data?.models ?? []).map((m) => (
        <ModelRow key={m.id} model={m} />
      ))}
    </Card>
  );
}

/// The line a view shows while the model it needs is missing.
export function ModelMissingNote({ id, st }: { id: ModelId; st: Loaded<LocalModels> }) {
  const m = modelOf(st, id);
  if (!m || m.state === 'present') return null;
  const w = MODEL_WORDS[id];
  return (
    <div class="model-missing" role="status" data-testid={`model-missing-${id}`}>
      <span>
        {m.state === 'downloading'
          ? `The ${w.name.toLowerCase()} is downloading.`
          : `The ${w.name.toLowerCase()} is not on this computer yet.`}{' '}
        {m.state === 'missing' && w.without}
      </span>
      {m.state === 'missing' && (
        <button class="link" onClick={openModelSettings}>
          Set it up
        </button>
      )}
    </div>
  );
}

/// The line of a view that reads nothing else about the models.
export function MissingModelLine({ id }: { id: ModelId }) {
  const st = useLocalModels();
  return <ModelMissingNote id={id} st={st} />;
}
