// How capture behaves when the app starts: on its own, by hand, or with a reminder. Shared by the
// first-run wizard and Settings; every change is saved at once.
import { useEffect, useState } from 'preact/hooks';
import { call, errorText } from '../../../shared/bridge';
import { ChoiceList, type Choice } from './choice-list';

export type StartMode = 'auto' | 'manual' | 'remind';

export const START_MODES: ReadonlyArray<Choice<StartMode>> = [
  { id: 'auto', label: 'Auto', hint: 'Start when ORVO.AI launches' },
  { id: 'manual', label: 'Manual', hint: 'I’ll start it myself' },
  { id: 'remind', label: 'Remind me', hint: 'Nudge me if I forget' },
];

export const REMIND_CHOICES = [1, 5, 15, 30, 60] as const;
export const DEFAULT_REMIND = 15;

/// The offered choice closest to a stored value (ties go to the smaller one); the default when unset.
export function nearestRemind(v: unknown): number {
  const n = typeof v === 'number' && Number.isFinite(v) ? v : NaN;
  if (Number.isNaN(n)) return DEFAULT_REMIND;
  let best: number = REMIND_CHOICES[0];
  for (const c of REMIND_CHOICES) if (Math.abs(c - n) < Math.abs(best - n)) best = c;
  return best;
}

function modeOf(v: unknown): StartMode {
  return v === 'auto' || v === 'remind' ? v : 'manual';
}

export function MemoryStart() {
  const [mode, setMode] = useState<StartMode | null>(null);
  const [remind, setRemind] = useState(DEFAULT_REMIND);
  const [error, setError] = useState<string | null>(null);

  useEffect(() => {
    call('get_recording_start_settings').then(
      (s) => {
        setMode(modeOf(s?.mode));
        setRemind(nearestRemind(s?.remind_after_min));
      },
      (e) => {
        setMode('manual');
        setError(errorText(e));
      },
    );
  }, []);

  const save = (m: StartMode, r: number) => {
    setMode(m);
    setRemind(r);
    setError(null);
    call('set_recording_start_settings', { settings: { mode: m, remind_after_min: m === 'remind' ? r : null } }).catch((e) =>
      setError(errorText(e)),
    );
  };

  if (mode === null) return <div class="loading muted">Loading…</div>;
  return (
    <div class="memory-start" data-testid="memory-start">
      <ChoiceList label="Memory start" name="memory-start" choices={START_MODES} value={mode} onChange={(m) => save(m, remind)} />
      {mode === 'remind' && (
        <label class="field-row">
          <span>Remind after</span>
          <select
            data-testid="remind-after"
            value={String(remind)}
            onChange={(e) => save('remind', Number((e.target as HTMLSelectElement).value))}
          >
            {REMIND_CHOICES.map((c) => (
              <option value={String(c)} key={c}>
                {c} min
              </option>
            ))}
          </select>
        </label>
      )}
      {error && <p class="error">{error}</p>}
    </div>
  );
}
