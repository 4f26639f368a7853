// Languages offered for transcription (whisper's two-letter codes).
export const LANGUAGES: readonly [string, string][] = [
  ['en', 'English'], ['de', 'German'], ['es', 'Spanish'], ['fr', 'French'], ['it', 'Italian'],
  ['pt', 'Portuguese'], ['nl', 'Dutch'], ['pl', 'Polish'], ['ru', 'Russian'], ['uk', 'Ukrainian'],
  ['tr', 'Turkish'], ['ja', 'Japanese'], ['ko', 'Korean'], ['zh', 'Chinese'],
];

/// The options for a language select: the given first entries, the list, and a stored value that is
/// not in it (kept so the select never shows a choice the user did not make).
export function languageOptions(first: [string, string][], current: string | null | undefined): [string, string][] {
  const all = [...first, ...LANGUAGES];
  if (current != null && !all.some(([v]) => v === current)) all.push([current, current || '(none)']);
  return all;
}
