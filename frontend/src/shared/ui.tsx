import type { ComponentChildren } from 'preact';
import { useRef, useState } from 'preact/hooks';
import { call, channel, errorText, inShell } from './bridge';
import { isObject } from './checks';
import { Markdown } from './markdown';
import { entityType } from './palette';
import type { EntityMatch, EntitySummary } from './records';
import { startDragging } from './win';

/// Header that drags its window.
export function DragBar({ children }: { children?: ComponentChildren }) {
  return (
    <div
      class="dragbar"
      onMouseDown={(e) => {
        if (e.button === 0 && !(e.target as HTMLElement).closest('button,input,select,textarea,a')) void startDragging();
      }}
    >
      {children}
    </div>
  );
}

export function ErrorLine({ text }: { text: string | null }) {
  return text ? (
    <div class="error" role="alert">
      {text}
    </div>
  ) : null;
}

export function RuntimeMissing() {
  return <div class="empty">The application runtime is unavailable. Open this window from ORVO.AI.</div>;
}

export interface DetectedEntity {
  name: string;
  type: string;
  match?: Pick<EntityMatch, 'found' | 'canonical_name' | 'sources_count'> | null;
}

export const isKnown = (e: DetectedEntity) => !!e.match?.found;
export const displayName = (e: DetectedEntity) => (isKnown(e) && e.match?.canonical_name) || e.name;

export function EntityChip({ entity, selected, onSelect }: { entity: DetectedEntity; selected: boolean; onSelect: () => void }) {
  const t = entityType(entity.type);
  const known = isKnown(entity);
  return (
    <button
      class={`chip${selected ? ' selected' : ''}${known ? ' known' : ''}`}
      style={{ borderColor: t.color, background: selected ? t.color : t.soft, color: selected ? '#fff' : undefined }}
      onClick={onSelect}
      aria-pressed={selected}
      title={known ? `In memory: ${displayName(entity)}` : 'Not in Entity Wiki yet'}
    >
      <span class="chip-type" style={{ color: selected ? '#fff' : t.color }}>
        {t.label}
      </span>
      <span class="chip-name">{entity.name}</span>
    </button>
  );
}

export function EntityStatus({ entity }: { entity: DetectedEntity }) {
  if (isKnown(entity)) {
    return (
      <div class="entity-status known">
        <span>In memory: {displayName(entity)}</span>
        <span class="muted">{entity.match?.sources_count ?? 0} sources</span>
      </div>
    );
  }
  return <div class="entity-status muted">Not in Entity Wiki yet</div>;
}

/// Adds an entity unless a chip of the same name (ignoring case) is there. Entities come from a
/// language model's answer, so one without a name is dropped.
export function addUnique(list: DetectedEntity[], e: unknown): DetectedEntity[] {
  if (!isObject(e) || typeof e.name !== 'string' || !e.name.trim()) return list;
  const key = e.name.toLowerCase();
  return list.some((x) => x.name.toLowerCase() === key) ? list : [...list, e as unknown as DetectedEntity];
}

/// The agent pane under the chips: asks about the selected entity and streams the answer.
export function AgentPane(props: {
  prompt: string;
  setPrompt: (s: string) => void;
  /// Passed to the agent as they are: the page's own entity records.
  selected: object | null;
  detected: object[];
  ocrText: string;
}) {
  const [answer, setAnswer] = useState('');
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [suggestions, setSuggestions] = useState<EntitySummary[]>([]);
  const run = useRef(0);
  const sugSeq = useRef(0);

  const suggest = async (text: string) => {
    const word = text.trim().split(/\s+/).pop() ?? '';
    const seq = ++sugSeq.current;
    if (word.length < 2) return setSuggestions([]);
    try {
      const list = await call('list_entities_summary', { sort: 'popular', search: word, limit: 6 });
      if (seq !== sugSeq.current) return;
      setSuggestions((list ?? []).filter((s) => s.sources_count >= 1).slice(0, 6));
    } catch {
      if (seq === sugSeq.current) setSuggestions([]);
    }
  };

  const ask = async () => {
    const q = props.prompt.trim();
    if (!q || busy) return;
    const id = ++run.current;
    setAnswer('');
    setError(null);
    setSuggestions([]);
    if (!inShell()) return;
    setBusy(true);
    const ch = channel((m) => {
      if (id !== run.current) return;
      if (m?.type === 'chunk' && typeof m.text === 'string') setAnswer((a) => a + m.text);
    });
    try {
      await call('ask_entity_agent', {
        channel: ch!,
        selectedEntity: props.selected,
        detectedEntities: props.detected,
        userQuestion: q,
        ocrText: props.ocrText,
      });
    } catch (e) {
      if (id === run.current) setError(errorText(e));
    } finally {
      if (id === run.current) setBusy(false);
    }
  };

  return (
    <div class="agent">
      <div class="agent-input">
        <textarea
          rows={Math.min(6, props.prompt.split('\n').length)}
          value={props.prompt}
          placeholder="Ask about these entities…"
          aria-label="Question for the agent"
          onInput={(e) => {
            const v = (e.target as HTMLTextAreaElement).value;
            props.setPrompt(v);
            void suggest(v);
          }}
          onKeyDown={(e) => {
            if (e.key === 'Enter' && !e.shiftKey) {
              e.preventDefault();
              void ask();
            }
          }}
        />
        <button onClick={() => void ask()} disabled={busy || !props.prompt.trim()}>
          Ask
        </button>
      </div>
      {suggestions.length > 0 && (
        <div class="suggestions" role="listbox">
          {suggestions.map((s) => (
            <button
              key={s.canonical_name}
              onClick={() => {
                const words = props.prompt.trimEnd().split(/\s+/);
                words[words.length - 1] = s.canonical_name;
                props.setPrompt(words.join(' ') + ' ');
                setSuggestions([]);
              }}
            >
              {s.canonical_name} <span class="muted">{s.sources_count}</span>
            </button>
          ))}
        </div>
      )}
      <ErrorLine text={error} />
      {busy && !answer && <div class="muted status">Thinking…</div>}
      {answer && (
        <div class="answer">
          <Markdown text={answer} />
        </div>
      )}
    </div>
  );
}
