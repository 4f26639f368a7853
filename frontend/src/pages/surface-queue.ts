// Pacing of the surface strip: pins are released one at a time, never while the cursor is over
// the strip, and not while the newest pin still sits near the window's bottom.
import type { EntityMatch } from '../shared/records';
export const PIN_INTERVAL_MS = 1200;
export const BOTTOM_RETRY_MS = 120;
export const BOTTOM_MARGIN_PX = 56;
export const AUDIO_REPEAT_MS = 60_000;
export const RECENT_LIMIT = 256;

export interface Pin {
  text: string;
  class: string;
  p?: number | null;
  ts?: number;
  app?: string;
  window_title?: string;
  match?: Pick<EntityMatch, 'found' | 'canonical_name' | 'sources_count'> | null;
  voice_notes?: { id: number; title: string; captured_at: number }[];
  speaker?: 'you' | 'remote';
}

export class PinQueue {
  private queue: Pin[] = [];
  private lastShown = -Infinity;
  private timer: ReturnType<typeof setTimeout> | undefined;
  private recent = new Map<string, number>();
  hovered = false;

  constructor(
    private show: (p: Pin) => void,
    private nearBottom: () => boolean,
    private now: () => number = () => performance.now(),
  ) {}

  /// An audio entity heard again within a minute of its last pin is dropped.
  pushAudio(p: Pin): void {
    const key = p.text.toLowerCase();
    const t = this.now();
    const last = this.recent.get(key);
    if (last !== undefined && t - last < AUDIO_REPEAT_MS) return;
    this.remember(key, t);
    this.push(p);
  }

  push(p: Pin): void {
    this.remember(p.text.toLowerCase(), this.now());
    this.queue.push(p);
    this.schedule(0);
  }

  private remember(key: string, t: number) {
    this.recent.delete(key);
    this.recent.set(key, t);
    if (this.recent.size <= RECENT_LIMIT) return;
    for (const [k, v] of this.recent) if (t - v >= AUDIO_REPEAT_MS) this.recent.delete(k);
    for (const k of this.recent.keys()) {
      if (this.recent.size <= RECENT_LIMIT) break;
      this.recent.delete(k);
    }
  }

  setHovered(h: boolean) {
    this.hovered = h;
    if (!h) this.schedule(0);
  }

  private schedule(delay: number) {
    if (this.timer !== undefined || !this.queue.length) return;
    const wait = Math.max(delay, this.lastShown + PIN_INTERVAL_MS - this.now());
    this.timer = setTimeout(
      () => {
        this.timer = undefined;
        this.release();
      },
      Math.max(0, wait),
    );
  }

  private release() {
    if (!this.queue.length || this.hovered) return; // leaving the strip reschedules
    if (this.now() - this.lastShown < PIN_INTERVAL_MS) return this.schedule(0);
    if (this.nearBottom()) return this.schedule(BOTTOM_RETRY_MS);
    this.lastShown = this.now();
    this.show(this.queue.shift()!);
    this.schedule(0);
  }

  get pending(): number {
    return this.queue.length;
  }

  stop() {
    clearTimeout(this.timer);
    this.timer = undefined;
    this.queue = [];
  }
}
