// The live transcriber as one page uses it: a named owner of the shared pipeline.
import { call } from '../shared/bridge';
import { finiteOrNull, isObject } from '../shared/checks';
import type { EntityMatch } from '../shared/records';

export type Source = 'you' | 'both' | 'remote';

export const SOURCES: { id: Source; label: string }[] = [
  { id: 'you', label: 'Mic only' },
  { id: 'both', label: 'Mic + system' },
  { id: 'remote', label: 'System audio only' },
];

export async function startTranscriber(owner: string, source: Source): Promise<void> {
  await call('transcriber_ensure_spawned');
  await call('transcriber_set_mic_enabled', { enabled: source !== 'remote' });
  await call('transcriber_set_system_enabled', { enabled: source !== 'you' });
  await call('transcriber_acquire', { owner });
}

export async function stopTranscriber(owner: string): Promise<void> {
  await call('transcriber_release', { owner });
}

export interface HeardEntity {
  text: string;
  class: string;
  p?: number;
  speaker: string;
  match?: Pick<EntityMatch, 'found' | 'canonical_name' | 'sources_count'> | null;
}

export const MAX_ENTITIES = 100;
export const MAX_PHRASES = 10;

/// New entities go to the top; an earlier one with the same text, class and speaker is dropped.
export function mergeEntities(list: HeardEntity[], incoming: unknown, speaker: string): HeardEntity[] {
  if (!Array.isArray(incoming)) return list;
  let out = list;
  for (const e of incoming as unknown[]) {
    if (!isObject(e) || typeof e.text !== 'string' || !e.text.trim()) continue;
    const item: HeardEntity = {
      text: e.text,
      class: typeof e.class === 'string' ? e.class : 'concept',
      p: finiteOrNull(e.p) ?? undefined,
      speaker,
      match: isObject(e.match) ? (e.match as HeardEntity['match']) : null,
    };
    out = [item, ...out.filter((x) => !(x.text === item.text && x.class === item.class && x.speaker === item.speaker))];
  }
  return out.slice(0, MAX_ENTITIES);
}
