import type { ViewProps } from './types';

export default function VoiceNotesView(_props: ViewProps) {
  return (
    <section class="view" data-testid="view-voice_notes">
      <h2>Voice Notes</h2>
    </section>
  );
}
