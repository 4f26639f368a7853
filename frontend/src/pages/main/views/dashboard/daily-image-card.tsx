// "Image of the day": the day's picture with copy and share, or the offer to make one.
import { useEffect, useState } from 'preact/hooks';
import { call, errorText, isDemoMode } from '../../../../shared/bridge';
import { localDay } from '../../../../shared/dates';
import type { DailyMetrics } from '../../../../shared/records';
import { Card } from '../../kit/card';
import { toast } from '../../toast';
import { useCommand } from '../../use-command';

/// A day needs this much activity before a picture can be asked for by hand.
export const MANUAL_IMAGE_MIN_SEC = 3600;

/// Whether a picture may be asked for by hand: today, at least an hour of activity, and the day's
/// analytics stored.
export function canGenerateImage(day: string, metrics: DailyMetrics | null): boolean {
  return day === localDay() && !!metrics && metrics.total_sec >= MANUAL_IMAGE_MIN_SEC;
}

export function DailyImageCard({ day, metrics, archetype }: { day: string; metrics: DailyMetrics | null; archetype: string }) {
  const info = useCommand('daily_image_get', { date: day }, [day]);
  const [png, setPng] = useState<{ day: string; url: string | null; error: string | null } | null>(null);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const image = info.data && info.data.status !== 'lost' ? info.data : null;
  useEffect(() => {
    setPng(null);
    setError(null);
    if (!image) return;
    // The tour's sample day points at a picture shipped with the pages.
    if (isDemoMode() && /^\/[\w.-]+\.png$/.test(image.image_path)) {
      setPng({ day, url: image.image_path, error: null });
      return;
    }
    let live = true;
    call('daily_image_read_png', { date: day }).then(
      (b64) => live && setPng({ day, url: b64 ? 'data:image/png;base64,' + b64 : null, error: null }),
      (e) => live && setPng({ day, url: null, error: errorText(e) }),
    );
    return () => void (live = false);
  }, [day, !!image, info.data]);
  const generate = async () => {
    setBusy(true);
    setError(null);
    try {
      await call('daily_image_generate');
      info.reload();
    } catch (e) {
      setError(errorText(e));
    } finally {
      setBusy(false);
    }
  };
  const copy = async () => {
    if (!png?.url) return;
    try {
      await call('copy_png_to_clipboard', { dataUrl: png.url });
      toast('Image copied');
    } catch (e) {
      toast('Failed to copy: ' + errorText(e));
    }
  };
  const share = () => {
    const text = `My day${archetype ? ` as "${archetype}"` : ''}, drawn by ORVO.AI`;
    void call('open_external_url', { url: 'https://x.com/intent/post?text=' + encodeURIComponent(text) }).catch((e) =>
      setError(errorText(e)),
    );
  };
  const allowed = canGenerateImage(day, metrics);
  return (
    <Card title="Image of the day" testid="daily-image">
      {info.error ? (
        <p class="error">{info.error}</p>
      ) : info.loading && info.data === undefined ? (
        <div class="muted">Loading…</div>
      ) : image ? (
        <div class="daily-image">
          {png?.url ? (
            <img src={png.url} alt={`Image of ${day}`} />
          ) : png?.error ? (
            <p class="error">{png.error}</p>
          ) : png ? (
            <p class="empty">The picture file is missing</p>
          ) : (
            <div class="muted">Loading…</div>
          )}
          <div class="row">
            <button type="button" disabled={!png?.url?.startsWith('data:')} onClick={() => void copy()}>
              Copy image
            </button>
            <button type="button" disabled={!png?.url} onClick={share}>
              Share
            </button>
          </div>
        </div>
      ) : day === localDay() ? (
        <div class="daily-image-empty">
          <p>Make a visual fingerprint of the day?</p>
          <button type="button" class="primary" disabled={!allowed || busy} onClick={() => void generate()}>
            {busy ? 'Generating…' : 'Generate'}
          </button>
          <p class="muted small">
            {allowed
              ? 'It is also made on its own at the end of a day with at least 4 hours of activity.'
              : 'Needs at least 1 hour of activity and the day’s analytics first. Days with at least 4 hours of activity get one on their own at the end of the day.'}
          </p>
        </div>
      ) : (
        <p class="empty">{info.data?.status === 'lost' ? 'The picture of this day could not be retrieved' : 'No image for this day'}</p>
      )}
      {error && <p class="error">{error}</p>}
    </Card>
  );
}
