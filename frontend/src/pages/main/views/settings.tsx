import type { ViewProps } from './types';

export default function SettingsView(_props: ViewProps) {
  return (
    <section class="view" data-testid="view-settings">
      <h2>Settings</h2>
    </section>
  );
}
