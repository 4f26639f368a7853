// What the rest of the main page may ask of the Voice Notes view: whether a recording runs (files
// dropped during one are not imported) and a nudge to reload the list after an import it made.
let recording = false;
const subs = new Set<() => void>();

export const isVoiceRecording = (): boolean => recording;
export function setVoiceRecording(on: boolean): void {
  recording = on;
}

export function voiceNotesChanged(): void {
  subs.forEach((f) => f());
}
export function onVoiceNotesChanged(f: () => void): () => void {
  subs.add(f);
  return () => void subs.delete(f);
}
