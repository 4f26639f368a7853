// Permission banners: read when the page starts and again whenever the window gains focus.
import { useEffect, useRef, useState } from 'preact/hooks';
import { call } from '../../shared/bridge';
import { readPermissions, type Permissions } from './wizard';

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
  if (!perm) return null;
  const open = (kind: string) => void call('open_permission_settings', { kind }).catch(() => {});
  const grantedSince = first.current && !first.current.screen_recording && perm.screen_recording;
  return (
    <div class="banners">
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
