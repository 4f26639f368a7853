// Which language model analyses the day: the default backend model, or the user's own
// OpenAI-compatible endpoint with its key. Shared by the first-run wizard and Settings.
import { useEffect, useState } from 'preact/hooks';
import { call, errorText } from '../../../shared/bridge';
import type { KeyCheck } from '../../../shared/records';

/// What a connection test's answer means to the user.
export function keyCheckText(r: KeyCheck | null | undefined): { ok: boolean; text: string } {
  if (r && r.ok) {
    const n = r.model_count;
    return { ok: true, text: typeof n === 'number' ? `Connected · ${n} model${n === 1 ? '' : 's'} available` : 'Connected' };
  }
  const code = r?.error ?? 'unknown';
  if (code === 'invalid_key') return { ok: false, text: 'Invalid API key' };
  if (code === 'url_required') return { ok: false, text: 'API URL is required' };
  if (code === 'endpoint_missing') return { ok: false, text: 'Endpoint not OpenAI-compatible' };
  if (code === 'unreachable') return { ok: false, text: 'URL unreachable' };
  const http = /^http_(\d{3})$/.exec(code);
  if (http) return { ok: false, text: `The endpoint answered HTTP ${http[1]}` };
  return { ok: false, text: 'Couldn’t test the connection' };
}

export function LlmEndpoint() {
  const [byok, setByok] = useState<boolean | null>(null);
  const [url, setUrl] = useState('');
  const [model, setModel] = useState('');
  const [key, setKey] = useState('');
  const [check, setCheck] = useState<{ ok: boolean; text: string } | null>(null);
  const [testing, setTesting] = useState(false);
  const [saved, setSaved] = useState(false);
  const [error, setError] = useState<string | null>(null);

  useEffect(() => {
    call('get_llm_settings').then(
      (s) => {
        setByok(!!s?.byok_enabled);
        setUrl(s?.api_url ?? '');
        setModel(s?.model ?? '');
        setKey(s?.api_key ?? '');
      },
      (e) => {
        setByok(false);
        setError(errorText(e));
      },
    );
  }, []);

  if (byok === null) return <div class="loading muted">Loading…</div>;

  const useDefault = () => {
    setByok(false);
    setError(null);
    setCheck(null);
    call('disable_byok').catch((e) => setError(errorText(e)));
  };

  const test = async () => {
    setTesting(true);
    setCheck(null);
    try {
      setCheck(keyCheckText(await call('validate_llm_key', { apiUrl: url, apiKey: key })));
    } catch (e) {
      setCheck({ ok: false, text: errorText(e) });
    } finally {
      setTesting(false);
    }
  };

  const save = async () => {
    setError(null);
    setSaved(false);
    try {
      await call('update_byok_settings', { apiUrl: url.trim(), model: model.trim(), apiKey: key.trim() });
      setSaved(true);
    } catch (e) {
      setError(errorText(e));
    }
  };

  const edit = (f: (v: string) => void) => (e: Event) => {
    f((e.target as HTMLInputElement).value);
    setSaved(false);
    setCheck(null);
  };

  return (
    <div class="llm-endpoint" data-testid="llm-endpoint">
      <div class="choice-list" role="radiogroup" aria-label="Analysis engine">
        <label class="choice" data-mode="default">
          <input type="radio" name="llm-engine" checked={!byok} onChange={useDefault} />
          <span>
            <strong>Default</strong> <span class="badge">Recommended</span>
            <span class="muted"> ORVO.AI’s own model, nothing to set up.</span>
          </span>
        </label>
        <label class="choice" data-mode="byok">
          <input type="radio" name="llm-engine" checked={byok} onChange={() => setByok(true)} />
          <span>
            <strong>Bring your own key</strong>
            <span class="muted"> Any OpenAI-compatible endpoint.</span>
          </span>
        </label>
      </div>
      {byok && (
        <div class="byok-fields">
          <label class="field">
            <span>API URL</span>
            <input type="text" name="apiUrl" placeholder="https://api.example.com/v1" value={url} onInput={edit(setUrl)} />
          </label>
          <label class="field">
            <span>Model</span>
            <input type="text" name="model" placeholder="model name" value={model} onInput={edit(setModel)} />
          </label>
          <label class="field">
            <span>API key</span>
            <input type="password" name="apiKey" autocomplete="off" value={key} onInput={edit(setKey)} />
          </label>
          <div class="row">
            <button onClick={test} disabled={testing}>
              {testing ? 'Testing…' : 'Test connection'}
            </button>
            <button class="primary" onClick={save}>
              Save
            </button>
            {saved && <span class="muted">Saved</span>}
          </div>
          {check && (
            <p class={check.ok ? 'ok-line' : 'error'} data-testid="key-check">
              {check.text}
            </p>
          )}
        </div>
      )}
      {error && <p class="error">{error}</p>}
    </div>
  );
}
