import { useEffect, useRef } from 'preact/hooks';
import { listen } from './bridge';

/// Subscribes while the component is mounted; a release that arrives after unmount runs at once.
export function useEvent(event: string, handler: (payload: unknown) => void): void {
  const ref = useRef(handler);
  ref.current = handler;
  useEffect(() => {
    let release: (() => void) | null = null;
    let gone = false;
    listen(event, (p) => ref.current(p)).then(
      (r) => (gone ? r() : (release = r)),
      () => {},
    );
    return () => {
      gone = true;
      release?.();
    };
  }, [event]);
}

export function useKey(handler: (e: KeyboardEvent) => void): void {
  const ref = useRef(handler);
  ref.current = handler;
  useEffect(() => {
    const h = (e: KeyboardEvent) => ref.current(e);
    window.addEventListener('keydown', h);
    return () => window.removeEventListener('keydown', h);
  }, []);
}
