// An application's icon, looked up by its name once per page lifetime.
import { useEffect, useState } from 'preact/hooks';
import { call } from '../../../shared/bridge';
import './kit.css';

const icons = new Map<string, Promise<string | null>>();
function iconOf(app: string): Promise<string | null> {
  let p = icons.get(app);
  if (!p) {
    // The icon goes into an image element: only image data URLs are taken.
    p = call('get_app_icon', { appName: app }).then(
      (v) => (typeof v === 'string' && /^data:image\/(png|svg\+xml|jpeg|webp);base64,/.test(v) ? v : null),
      () => null,
    );
    icons.set(app, p);
  }
  return p;
}

/// The application's icon, or its initial while there is none.
export function AppIcon({ app, size = 20 }: { app: string; size?: number }) {
  const [src, setSrc] = useState<string | null>(null);
  useEffect(() => {
    let live = true;
    setSrc(null);
    void iconOf(app).then((v) => live && setSrc(v));
    return () => void (live = false);
  }, [app]);
  if (src) return <img class="app-icon" src={src} width={size} height={size} style={{ width: size + 'px', height: size + 'px' }} alt="" />;
  return (
    <span class="app-icon app-icon-letter" style={{ width: size + 'px', height: size + 'px' }} aria-hidden="true">
      {(app.trim()[0] || '?').toUpperCase()}
    </span>
  );
}
