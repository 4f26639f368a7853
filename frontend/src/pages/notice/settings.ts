// The notice window's settings: read from the core, changed here or in the main window (which
// sends `notice-settings-updated`), saved back whole.
import { useRef, useState } from 'preact/hooks';
import { call, errorText } from '../../shared/bridge';
import { isObject, textList } from '../../shared/checks';
import { useEvent } from '../../shared/hooks';
import type { NoticeSettings } from '../../shared/records';

export const DEFAULTS: NoticeSettings = { known_only: false, types_filter: [], look_auto_refresh: false, look_refresh_secs: 5 };

/// Settings from a reply or an event: members that are missing or of the wrong kind take the defaults.
export function mergeSettings(v: unknown): NoticeSettings {
  if (!isObject(v)) return { ...DEFAULTS };
  const secs = Number(v.look_refresh_secs);
  return {
    known_only: typeof v.known_only === 'boolean' ? v.known_only : DEFAULTS.known_only,
    types_filter: textList(v.types_filter),
    look_auto_refresh: typeof v.look_auto_refresh === 'boolean' ? v.look_auto_refresh : DEFAULTS.look_auto_refresh,
    look_refresh_secs: Number.isFinite(secs) ? Math.max(1, Math.floor(secs)) : DEFAULTS.look_refresh_secs,
  };
}

export function useNoticeSettings(onError: (text: string) => void) {
  const [settings, setSettings] = useState<NoticeSettings>(DEFAULTS);
  const ref = useRef(settings);
  ref.current = settings;

  const load = async () => {
    try {
      const s = mergeSettings(await call('get_notice_settings'));
      ref.current = s;
      setSettings(s);
    } catch (e) {
      onError(errorText(e));
    }
  };

  const save = async (s: NoticeSettings) => {
    setSettings(s);
    try {
      await call('set_notice_settings', { settings: s });
    } catch (e) {
      onError(errorText(e));
    }
  };

  // A partial update keeps the members it does not name.
  useEvent('notice-settings-updated', (s) => s && setSettings(mergeSettings(isObject(s) ? { ...ref.current, ...s } : s)));

  return { settings, ref, load, save };
}
