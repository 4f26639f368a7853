// Small building blocks of the Assistant, Voice Notes and Settings views.
import type { ComponentChildren } from 'preact';

export function Card(props: { title: string; hint?: string; testid?: string; children: ComponentChildren }) {
  return (
    <section class="card" data-testid={props.testid}>
      <h3>{props.title}</h3>
      {props.hint && <p class="muted hint">{props.hint}</p>}
      {props.children}
    </section>
  );
}

export function Switch(props: { checked: boolean; label: string; disabled?: boolean; testid?: string; onChange: (on: boolean) => void }) {
  return (
    <label class="switch">
      <input
        type="checkbox"
        role="switch"
        data-testid={props.testid}
        checked={props.checked}
        disabled={props.disabled}
        onChange={(e) => props.onChange((e.target as HTMLInputElement).checked)}
      />
      <span>{props.label}</span>
    </label>
  );
}


export const isObject = (v: unknown): v is Record<string, any> => !!v && typeof v === 'object' && !Array.isArray(v);
export const textList = (v: unknown): string[] => (Array.isArray(v) ? v.filter((x) => typeof x === 'string') : []);
