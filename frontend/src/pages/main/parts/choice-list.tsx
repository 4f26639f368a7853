// One group of radio choices, each with a label and a hint, as the wizard and Settings show them.
export interface Choice<T extends string> {
  id: T;
  label: string;
  hint: string;
}

export function ChoiceList<T extends string>(props: {
  label: string;
  name: string;
  choices: ReadonlyArray<Choice<T>>;
  value: T | null;
  onChange: (id: T) => void;
}) {
  return (
    <div class="choice-list" role="radiogroup" aria-label={props.label}>
      {props.choices.map((m) => (
        <label class="choice" key={m.id} data-mode={m.id}>
          <input type="radio" name={props.name} checked={props.value === m.id} onChange={() => props.onChange(m.id)} />
          <span>
            <strong>{m.label}</strong>
            <span class="muted"> {m.hint}</span>
          </span>
        </label>
      ))}
    </div>
  );
}
