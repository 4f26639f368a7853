// Words for voice-note and inbox states; pure so a table test can check every state.
import { relativeTime } from '../../../shared/dates';
import type { InboxStatus } from '../../../shared/records';

export interface NoteState {
  label: string;
  tone: 'wait' | 'busy' | 'done' | 'fail' | 'muted';
  retry: boolean;
  enrich: boolean;
}

/// `speechModel`: whether the speech model is there (a pending note waits for it otherwise).
export function noteState(status: unknown, error: unknown, speechModel = true): NoteState {
  switch (status) {
    case 'pending':
      return speechModel
        ? { label: 'Queued', tone: 'wait', retry: false, enrich: false }
        : { label: 'Waiting for the speech model', tone: 'wait', retry: false, enrich: false };
    case 'transcribing':
      return { label: 'Transcribing…', tone: 'busy', retry: false, enrich: false };
    case 'transcribed':
      // The summary pass found no language model and parked the note; retry asks again.
      return error === 'sense_stalled'
        ? { label: 'Waiting for the language model', tone: 'wait', retry: true, enrich: false }
        : { label: 'Summarising…', tone: 'busy', retry: false, enrich: false };
    case 'meaningless':
      return { label: 'No speech found', tone: 'muted', retry: false, enrich: false };
    case 'ok':
      return { label: 'Ready', tone: 'done', retry: false, enrich: true };
    case 'error':
      return { label: 'Failed', tone: 'fail', retry: true, enrich: false };
    default:
      return { label: typeof status === 'string' && status ? status : 'Unknown', tone: 'muted', retry: false, enrich: false };
  }
}

/// The inbox's status line (null status: never scanned).
export function inboxStatusText(
  s: InboxStatus | null | undefined,
  now = Date.now() / 1000,
): { text: string; tone: 'ok' | 'busy' | 'warn' } {
  if (!s || typeof s !== 'object') return { text: 'Not checked yet', tone: 'ok' };
  if (s.syncing) return { text: 'Checking the inbox folder…', tone: 'busy' };
  if (s.error === 'folder_missing') return { text: 'The inbox folder is missing. Set it up again or restore it.', tone: 'warn' };
  if (s.error === 'folder_unreadable') return { text: "The inbox folder can't be read. Check its permissions.", tone: 'warn' };
  if (s.error) return { text: "The inbox folder can't be reached.", tone: 'warn' };
  if (s.downloading) return { text: 'A recording is still syncing to this computer; it will be added on the next check.', tone: 'busy' };
  const when = typeof s.last_scan_unix === 'number' ? ` · checked ${relativeTime(s.last_scan_unix, now)}` : '';
  const added = typeof s.added === 'number' && s.added > 0 ? `Added ${s.added} recording${s.added === 1 ? '' : 's'}` : 'Up to date';
  return { text: added + when, tone: 'ok' };
}

/// The notice for a file the inbox could not add, by the class the core reports.
export function rejectedText(kind: unknown): string | null {
  if (kind === 'too_large') return 'One file was not added: it is larger than 200 MB.';
  if (kind === 'unsupported') return 'One file was not added: its format is not supported.';
  if (typeof kind === 'string' && kind) return 'One file was not added: it could not be read.';
  return null;
}

export function duration(ms: unknown): string {
  if (typeof ms !== 'number' || !Number.isFinite(ms) || ms < 0) return '';
  const s = Math.round(ms / 1000);
  return `${Math.floor(s / 60)}:${String(s % 60).padStart(2, '0')}`;
}
