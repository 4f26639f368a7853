// A transcription language select: shows the stored language, saves a choice at once and goes back
// to the one before when saving fails.
import { useState } from 'preact/hooks';
import { languageOptions } from '../../../shared/languages';
import type { Action } from '../use-command';

export function LanguageSelect(props: {
  label: string;
  stored: string;
  /// Entries before the languages, such as automatic detection.
  first: [string, string][];
  run: Action['run'];
  save: (code: string) => Promise<unknown>;
}) {
  const [chosen, setChosen] = useState<string | undefined>(undefined);
  const current = chosen ?? props.stored;
  return (
    <select
      aria-label={props.label}
      value={current}
      onChange={(e) => {
        const v = (e.target as HTMLSelectElement).value;
        const before = current;
        setChosen(v);
        void props.run(() => props.save(v)).then((ok) => !ok && setChosen(before));
      }}
    >
      {languageOptions(props.first, current).map(([v, l]) => (
        <option key={v} value={v}>
          {l}
        </option>
      ))}
    </select>
  );
}
