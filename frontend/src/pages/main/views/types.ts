import type { Payload } from '../nav';

export interface ViewProps {
  /// The deep-link payload addressed to this view, handed out once (null when none).
  payload: Payload | null;
}
