// The Listen lens: the live transcriber under the owner "notice", its engine's one-time
// preparation, and the entities heard while it runs.
import { useEffect, useState } from 'preact/hooks';
import { call, errorText, inShell } from '../../shared/bridge';
import { isObject } from '../../shared/checks';
import { useEvent } from '../../shared/hooks';
import { type HeardEntity, mergeEntities, startTranscriber, stopTranscriber } from '../transcriber-client';

const OWNER = 'notice';

export function useListen(onError: (text: string | null) => void) {
  const [listening, setListening] = useState(false);
  const [heard, setHeard] = useState<HeardEntity[]>([]);
  const [activated, setActivated] = useState<boolean | null>(null);
  const [activating, setActivating] = useState(false);

  useEffect(() => {
    if (!inShell()) return;
    call('transcriber_is_activated').then(
      (v) => setActivated(v === true),
      () => setActivated(false),
    );
  }, []);

  useEvent('ner-entities', (p) => {
    if (listening && isObject(p)) setHeard((l) => mergeEntities(l, p.entities, p.speaker === 'remote' ? 'remote' : 'you'));
  });

  const start = async () => {
    onError(null);
    try {
      await startTranscriber(OWNER, 'both');
      setListening(true);
    } catch (e) {
      onError(errorText(e));
    }
  };

  const stop = async () => {
    if (!listening) return;
    setListening(false);
    await stopTranscriber(OWNER).catch(() => {});
  };

  const activate = async () => {
    setActivating(true);
    onError(null);
    try {
      await call('transcriber_activate');
      await call('transcriber_ensure_spawned');
      setActivated(true);
    } catch (e) {
      onError(errorText(e));
    } finally {
      setActivating(false);
    }
  };

  return { listening, heard, clearHeard: () => setHeard([]), activated, activating, activate, start, stop };
}
