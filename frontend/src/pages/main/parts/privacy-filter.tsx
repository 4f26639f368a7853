// Which applications capture may record: hide a few personal apps (block list) or track only work
// apps (allow list). Each mode keeps its own list. Shared by the first-run wizard and Settings.
import { useEffect, useMemo, useState } from 'preact/hooks';
import { call, errorText } from '../../../shared/bridge';
import type { AppIdentifier, InstalledApp, PrivacyMode } from '../../../shared/records';
import { ChoiceList, type Choice } from './choice-list';

export const PRIVACY_MODES: ReadonlyArray<Choice<PrivacyMode>> = [
  { id: 'blacklist', label: 'Hide personal apps', hint: 'Everything is tracked except the apps you pick.' },
  { id: 'whitelist', label: 'Track work apps only', hint: 'Only the apps you pick are tracked; everything else is ignored.' },
];

export const sameApp = (a: AppIdentifier, b: AppIdentifier) => a.type === b.type && a.value === b.value;

/// Case-insensitive match on name and aliases; a query of symbols only matches nothing.
export function matchesQuery(app: InstalledApp, query: string): boolean {
  const q = query.trim().toLowerCase();
  if (!q) return true;
  if (!/[\p{L}\p{N}]/u.test(q)) return false;
  return [app.display_name, ...app.aliases].some((n) => n.toLowerCase().includes(q));
}

export function PrivacyFilter() {
  const [mode, setMode] = useState<PrivacyMode | null>(null);
  const [lists, setLists] = useState<Record<PrivacyMode, AppIdentifier[]>>({ blacklist: [], whitelist: [] });
  const [apps, setApps] = useState<InstalledApp[] | null>(null);
  const [appsError, setAppsError] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [query, setQuery] = useState('');

  useEffect(() => {
    Promise.all([call('get_privacy_mode'), call('get_blocked_apps'), call('get_allowed_apps')]).then(
      ([m, b, a]) => {
        setMode(m === 'whitelist' ? 'whitelist' : 'blacklist');
        setLists({ blacklist: b ?? [], whitelist: a ?? [] });
      },
      (e) => {
        setMode('blacklist');
        setError(errorText(e));
      },
    );
    call('list_installed_apps').then(
      (v) => setApps(v ?? []),
      (e) => {
        setApps([]);
        setAppsError(errorText(e));
      },
    );
  }, []);

  const shown = useMemo(() => (apps ?? []).filter((a) => matchesQuery(a, query)), [apps, query]);

  if (mode === null) return <div class="loading muted">Loading…</div>;
  const list = lists[mode];

  const changeMode = (m: PrivacyMode) => {
    setMode(m);
    setError(null);
    call('set_privacy_mode', { mode: m }).catch((e) => setError(errorText(e)));
  };

  const toggle = (app: InstalledApp) => {
    const next = list.some((x) => sameApp(x, app.id)) ? list.filter((x) => !sameApp(x, app.id)) : [...list, app.id];
    setLists({ ...lists, [mode]: next });
    setError(null);
    const p = mode === 'blacklist' ? call('set_blocked_apps', { apps: next }) : call('set_allowed_apps', { apps: next });
    p.catch((e) => setError(errorText(e)));
  };

  return (
    <div class="privacy-filter" data-testid="privacy-filter">
      <ChoiceList label="Privacy filter" name="privacy-mode" choices={PRIVACY_MODES} value={mode} onChange={changeMode} />
      <p class="muted small">
        {mode === 'blacklist' ? `Hidden apps: ${list.length}` : `Tracked apps: ${list.length}`}
        {mode === 'whitelist' && list.length === 0 && ' — with none picked, nothing is captured.'}
      </p>
      <input
        type="text"
        class="app-search"
        placeholder="Search apps"
        value={query}
        onInput={(e) => setQuery((e.target as HTMLInputElement).value)}
      />
      {apps === null ? (
        <div class="loading muted">Loading apps…</div>
      ) : appsError ? (
        <p class="error">{appsError}</p>
      ) : shown.length === 0 ? (
        <p class="empty">{apps.length === 0 ? 'No installed apps found' : 'No apps match'}</p>
      ) : (
        <ul class="app-list">
          {shown.map((a) => (
            <li key={`${a.id.type}:${a.id.value}`}>
              <label>
                <input type="checkbox" checked={list.some((x) => sameApp(x, a.id))} onChange={() => toggle(a)} />
                {a.icon_data && /^data:image\//.test(a.icon_data) ? (
                  <img class="app-icon" src={a.icon_data} alt="" />
                ) : (
                  <span class="app-icon placeholder" />
                )}
                <span class="app-name">{a.display_name}</span>
              </label>
            </li>
          ))}
        </ul>
      )}
      {error && <p class="error">{error}</p>}
    </div>
  );
}
