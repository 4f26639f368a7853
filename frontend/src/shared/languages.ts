// Languages offered for transcription: whisper's two-letter codes.
export const LANGUAGES: readonly [string, string][] = [
  ['en', 'English'],
  ['de', 'German'],
  ['es', 'Spanish'],
  ['fr', 'French'],
  ['it', 'Italian'],
  ['pt', 'Portuguese'],
  ['nl', 'Dutch'],
  ['pl', 'Polish'],
  ['ru', 'Russian'],
  ['uk', 'Ukrainian'],
  ['tr', 'Turkish'],
  ['ja', 'Japanese'],
  ['ko', 'Korean'],
  ['zh', 'Chinese'],
];

/// The options of a language select: the given first entries, the list, the given last entries,
/// and a stored value that is in none of them (kept so the select never shows a choice the user
/// did not make).
export function languageOptions(
  first: [string, string][],
  current: string | null | undefined,
  last: [string, string][] = [],
): [string, string][] {
  const all = [...first, ...LANGUAGES, ...last];
  if (current != null && !all.some(([v]) => v === current)) all.push([current, current || '(none)']);
  return all;
}
