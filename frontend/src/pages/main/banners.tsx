// Page-wide banners: missing permissions and a repaired settings file, read when the page starts
// and again whenever the window gains focus.
import { useEffect, useRef, useState } from 'preact/hooks';
import { call } from '../../shared/bridge';
import type { SettingsRepair } from '../../shared/records';
import { readPermissions, type Permissions } from './wizard';

// A damaged settings file was repaired: which settings took their defaults. Shown until the user
// says they saw it; recording waits for that when a privacy setting was among them.
function SettingsRepairBanner() {
  const [repair, setRepair] = useState<SettingsRepair | null>(null);
  useEffect(() => {
    const check = () =>
      void call('get_settings_repair')
        .then((r) => setRepair(r ?? null))
        .catch(() => {});
    check();
    window.addEventListener('focus', check);
    return () => window.removeEventListener('focus', check);
  }, []);
  if (!repair) return null;
  const seen = () =>
    void call('dismiss_settings_repair')
      .then(() => setRepair(null))
      .catch(() => {});
  return (
    <div class="banner warn" data-banner="settings_repaired">
      <span>
        <strong>Settings were repaired</strong> —{' '}
        {repair.reset.length ? (
          <>these could not be read and were set back to their defaults: {repair.reset.join(', ')}.</>
        ) : (
          <>part of the settings file could not be read.</>
        )}{' '}
        {repair.saved_as && <>The file as it was is kept as {repair.saved_as}. </>}
        {repair.privacy && <>Recording waits until you have seen this: check the privacy lists in Settings.</>}
      </span>
      <button onClick={seen}>Got it</button>
    </div>
  );
}

export function PermissionBanners() {
  const [perm, setPerm] = useState<Permissions | null>(null);
  const first = useRef<Permissions | null>(null);
  useEffect(() => {
    const check = async () => {
      try {
        const p = readPermissions(await call('check_permissions'));
        if (!p) return;
        if (!first.current) first.current = p;
        setPerm(p);
      } catch {
        /* a failed check shows nothing rather than a false alarm */
      }
    };
    void check();
    window.addEventListener('focus', check);
    return () => window.removeEventListener('focus', check);
  }, []);
  if (!perm)
    return (
      <div class="banners">
        <SettingsRepairBanner />
      </div>
    );
  const open = (kind: string) => void call('open_permission_settings', { kind }).catch(() => {});
  const grantedSince = first.current && !first.current.screen_recording && perm.screen_recording;
  return (
    <div class="banners">
      <SettingsRepairBanner />
      {!perm.screen_recording && (
        <div class="banner warn" data-banner="screen_recording">
          <span>
            <strong>Screen recording is off</strong> — ORVO.AI can't capture your screen without it.
          </span>
          <button onClick={() => open('screen_recording')}>Open Settings</button>
        </div>
      )}
      {!perm.accessibility && (
        <div class="banner warn" data-banner="accessibility">
          <span>
            <strong>Accessibility access is off</strong> — the active app, window titles and keyboard tracking won't be detected.
          </span>
          <button onClick={() => open('accessibility')}>Open Settings</button>
        </div>
      )}
      {grantedSince && (
        <div class="banner ok" data-banner="granted">
          <span>
            <strong>Screen recording granted</strong> — restart ORVO.AI to start capturing.
          </span>
          <button onClick={() => void call('restart_app').catch(() => {})}>Restart now</button>
        </div>
      )}
    </div>
  );
}
