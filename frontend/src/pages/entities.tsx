import { render } from 'preact';
import { useEffect, useRef, useState } from 'preact/hooks';
import { call, channel, errorText, inShell } from '../shared/bridge';
import { useEvent, useKey } from '../shared/hooks';
import {
  addUnique,
  AgentPane,
  DetectedEntity,
  displayName,
  DragBar,
  EntityChip,
  EntityStatus,
  ErrorLine,
  RuntimeMissing,
} from '../shared/ui';
import { outerSize, setSize } from '../shared/win';
import '../shared/base.css';
import './entities.css';
import { followTheme } from '../shared/theme';

/// Window height for the content: content + 32, between 120 and 520.
export const clampHeight = (content: number) => Math.min(520, Math.max(120, Math.ceil(content) + 32));

function Entities() {
  const [chips, setChips] = useState<DetectedEntity[]>([]);
  const [selected, setSelected] = useState<string | null>(null);
  const [prompt, setPrompt] = useState('');
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [ocrText, setOcrText] = useState('');
  const pass = useRef(0);
  const root = useRef<HTMLDivElement>(null);
  const lastHeight = useRef(0);

  const reset = () => {
    pass.current++;
    setChips([]);
    setSelected(null);
    setPrompt('');
    setBusy(false);
    setError(null);
    setOcrText('');
  };

  const recapture = async () => {
    reset();
    const id = pass.current;
    if (!inShell()) return;
    setBusy(true);
    try {
      const cap = await call('capture_for_overlay');
      if (id !== pass.current) return;
      const text = typeof cap?.ocr_text === 'string' ? cap.ocr_text : '';
      setOcrText(text);
      const ch = channel((m) => {
        if (id === pass.current && m?.type === 'entity' && m.entity) setChips((l) => addUnique(l, m.entity));
      });
      await call('extract_entities', { channel: ch!, ocrText: text });
    } catch (e) {
      if (id === pass.current) setError(errorText(e));
    } finally {
      if (id === pass.current) setBusy(false);
    }
  };

  useEvent('entities-recapture', () => void recapture());
  useEvent('entities-reset', reset);
  useKey((e) => {
    if (e.key === 'Escape') void call('close_entities_overlay').catch(() => {});
  });

  useEffect(() => {
    const el = root.current;
    if (!el || !inShell()) return;
    const ro = new ResizeObserver(async () => {
      const h = clampHeight(el.scrollHeight);
      if (Math.abs(h - lastHeight.current) < 4) return;
      lastHeight.current = h;
      const size = await outerSize();
      await setSize({ width: size?.width ?? window.innerWidth, height: h });
    });
    ro.observe(el);
    return () => ro.disconnect();
  }, []);

  if (!inShell()) return <RuntimeMissing />;
  const sel = chips.find((c) => c.name === selected) ?? null;
  return (
    <div class="entities" ref={root}>
      <DragBar>
        <span class="title">Pins</span>
        {busy && <span class="muted status">Finding entities…</span>}
      </DragBar>
      <div class="body">
        <ErrorLine text={error} />
        {!busy && !error && chips.length === 0 && <div class="empty">No entities on screen.</div>}
        <div class="chips">
          {chips.map((c) => (
            <EntityChip
              key={c.name}
              entity={c}
              selected={c.name === selected}
              onSelect={() => {
                const on = c.name !== selected;
                setSelected(on ? c.name : null);
                if (on) setPrompt(`Tell me about ${displayName(c)}`);
              }}
            />
          ))}
        </div>
        {sel && <EntityStatus entity={sel} />}
        <AgentPane prompt={prompt} setPrompt={setPrompt} selected={sel} detected={chips} ocrText={ocrText} />
      </div>
    </div>
  );
}

followTheme();
render(<Entities />, document.getElementById('entities-app')!);
