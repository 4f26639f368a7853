// A reader's loading, error or empty state in place of a card's content.
import type { ComponentChildren } from 'preact';
import type { Loaded } from '../use-command';
import './kit.css';

/// `isEmpty`, when given, alone decides whether the data is shown; by default nothing, null and an
/// empty list are empty.
export function Section<T>(props: {
  state: Pick<Loaded<T>, 'loading' | 'data' | 'error'>;
  empty: string;
  isEmpty?: (d: T | undefined) => boolean;
  children: (d: NonNullable<T>) => ComponentChildren;
}) {
  const { state, empty, isEmpty, children } = props;
  if (state.loading && state.data === undefined) return <div class="loading muted">Loading…</div>;
  if (state.error) return <p class="error">{state.error}</p>;
  const d = state.data;
  const blank = isEmpty ? isEmpty(d) : d === undefined || d === null || (Array.isArray(d) && d.length === 0);
  if (blank) return <p class="empty">{empty}</p>;
  return <>{children(d as NonNullable<T>)}</>;
}
