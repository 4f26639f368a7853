// The Look lens: reads the window the user looks at and turns its text into entity chips, with
// the local recogniser (auto-refresh) or the language model (one pass, streamed).
import { useEffect, useRef, useState } from 'preact/hooks';
import { call, channel, errorText, inShell } from '../../shared/bridge';
import type { NoticeSettings } from '../../shared/records';
import { addUnique, type DetectedEntity } from '../../shared/ui';

export interface LookDeps {
  settings: { current: NoticeSettings };
  /// The chip the user picked; while one is picked, new chips of a refresh wait in `held`.
  selected: { current: string | null };
  onSelect: (name: string | null) => void;
  onError: (text: string | null) => void;
}

export function useLook(deps: LookDeps) {
  const [chips, setChips] = useState<DetectedEntity[]>([]);
  const [held, setHeld] = useState<DetectedEntity[] | null>(null);
  const [ocrText, setOcrText] = useState('');
  const [looking, setLooking] = useState(false);
  const [note, setNote] = useState<string | null>(null);
  const pass = useRef(0);
  const running = useRef(false);
  const lastText = useRef<string | null>(null);

  /// Drops any pass still running; its answers are ignored.
  const cancel = () => {
    pass.current++;
    running.current = false;
  };

  const reset = () => {
    cancel();
    lastText.current = null;
    setChips([]);
    setHeld(null);
    setOcrText('');
    setLooking(false);
    setNote(null);
  };

  // One pass; `force` for a pass the user asked for.
  const look = async (force: boolean) => {
    if (!inShell() || (running.current && !force)) return;
    const id = ++pass.current;
    running.current = true;
    setLooking(true);
    deps.onError(null);
    const s = deps.settings.current;
    try {
      const r = await call('capture_look_frame', { force });
      if (id !== pass.current) return;
      if (!r || r.no_target) {
        setNote('No window to look at. Switch to the window you want noticed.');
        return;
      }
      if (r.unchanged || typeof r.ocr_text !== 'string') return;
      if (!force && r.ocr_text === lastText.current) return;
      const text = r.ocr_text;
      lastText.current = text;
      setNote(null);
      setOcrText(text);
      if (s.look_auto_refresh) {
        const list = await call('extract_entities_local', { ocrText: text, knownOnly: s.known_only, typesFilter: s.types_filter });
        if (id !== pass.current) return;
        let next: DetectedEntity[] = [];
        for (const e of list ?? []) next = addUnique(next, e);
        if (!force && deps.selected.current) setHeld(next);
        else {
          setChips(next);
          setHeld(null);
          if (force) deps.onSelect(null);
        }
      } else {
        setChips([]);
        deps.onSelect(null);
        const ch = channel((m) => {
          if (id === pass.current && m.type === 'entity' && m.entity) setChips((l) => addUnique(l, m.entity));
        });
        await call('extract_entities', { channel: ch!, ocrText: text });
      }
    } catch (e) {
      if (id === pass.current) deps.onError(errorText(e));
    } finally {
      if (id === pass.current) {
        running.current = false;
        setLooking(false);
      }
    }
  };

  /// Shows the chips that waited while one was selected.
  const release = () => {
    if (held) {
      setChips(held);
      setHeld(null);
    }
  };

  return { chips, held, ocrText, looking, note, look, reset, cancel, release, isRunning: () => running.current };
}

/// A pass every `look_refresh_secs` while Look is the lens, auto-refresh is on and the window is
/// shown; none while a chip is selected or a pass runs.
export function useAutoRefresh(
  on: boolean,
  settings: NoticeSettings,
  look: ReturnType<typeof useLook>,
  selected: { current: string | null },
) {
  const ref = useRef(look);
  ref.current = look;
  useEffect(() => {
    if (!on || !settings.look_auto_refresh || !inShell()) return;
    const t = setInterval(
      () => {
        if (!selected.current && !ref.current.isRunning()) void ref.current.look(false);
      },
      Math.max(1, settings.look_refresh_secs) * 1000,
    );
    return () => clearInterval(t);
  }, [on, settings.look_auto_refresh, settings.look_refresh_secs]);
}
