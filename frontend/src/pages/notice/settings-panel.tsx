// The notice window's own settings form.
import { ENTITY_TYPE_IDS, entityType } from '../../shared/palette';
import type { NoticeSettings } from '../../shared/records';

export function SettingsPanel({ settings, save }: { settings: NoticeSettings; save: (s: NoticeSettings) => void }) {
  return (
    <div class="settings">
      <label>
        <input
          type="checkbox"
          checked={settings.known_only}
          onChange={(e) => save({ ...settings, known_only: (e.target as HTMLInputElement).checked })}
        />{' '}
        Known entities only
      </label>
      <label>
        <input
          type="checkbox"
          checked={settings.look_auto_refresh}
          onChange={(e) => save({ ...settings, look_auto_refresh: (e.target as HTMLInputElement).checked })}
        />{' '}
        Refresh Look every
      </label>
      <input
        type="number"
        min={1}
        value={settings.look_refresh_secs}
        aria-label="Refresh seconds"
        onChange={(e) =>
          save({ ...settings, look_refresh_secs: Math.max(1, Math.floor(Number((e.target as HTMLInputElement).value) || 5)) })
        }
      />{' '}
      s
      <div class="types">
        {ENTITY_TYPE_IDS.map((t) => (
          <label key={t}>
            <input
              type="checkbox"
              checked={settings.types_filter.includes(t)}
              onChange={(e) => {
                const on = (e.target as HTMLInputElement).checked;
                save({ ...settings, types_filter: on ? [...settings.types_filter, t] : settings.types_filter.filter((x) => x !== t) });
              }}
            />{' '}
            {entityType(t).label}
          </label>
        ))}
      </div>
    </div>
  );
}
