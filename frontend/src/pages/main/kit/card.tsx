// A titled panel: every card of the main window's views.
import type { ComponentChildren } from 'preact';
import './kit.css';

export function Card(props: {
  title: string;
  hint?: string;
  class?: string;
  testid?: string;
  action?: ComponentChildren;
  children: ComponentChildren;
}) {
  return (
    <section class={props.class ? `card ${props.class}` : 'card'} data-testid={props.testid}>
      <header class="card-head">
        <h3>{props.title}</h3>
        {props.action}
      </header>
      {props.hint && <p class="muted hint">{props.hint}</p>}
      {props.children}
    </section>
  );
}
