// What History shows of the records: one row per stretch of captures of one window, and a
// record's recognised text in its lines.
import type { OcrBlock, OcrRecord } from '../../../shared/records';

/// Captures of one window in a row (same day, application and title), newest first as the core
/// lists them: `recs[0]` is the newest, the last one the oldest.
export interface RecordRow {
  day: string;
  recs: OcrRecord[];
}

const windowOf = (r: OcrRecord) => `${r.datetime.slice(0, 10)}\n${r.app}\n${r.window_title}`;

/// Consecutive records of the same window on the same day as one row each.
export function groupRecords(list: readonly OcrRecord[]): RecordRow[] {
  const rows: RecordRow[] = [];
  let key: string | null = null;
  for (const r of list) {
    const k = windowOf(r);
    if (k === key) rows[rows.length - 1].recs.push(r);
    else rows.push({ day: r.datetime.slice(0, 10), recs: [r] });
    key = k;
  }
  return rows;
}

/// The recognised text with the screen's lines: blocks in reading order (rows top to bottom, a
/// block whose vertical middle lies within a row's first block joining that row), the blocks of
/// a row joined by a space as the core joins them. Without blocks, the text as stored.
export function recordLines(rec: Pick<OcrRecord, 'ocr_text' | 'ocr_blocks'>): string {
  const blocks = (rec.ocr_blocks ?? []).filter((b) => b.text && Array.isArray(b.bbox) && b.bbox.length === 4);
  if (blocks.length === 0) return rec.ocr_text;
  const sorted = [...blocks].sort((a, b) => a.bbox[1] - b.bbox[1] || a.bbox[0] - b.bbox[0]);
  const lines: OcrBlock[][] = [];
  for (const b of sorted) {
    const row = lines[lines.length - 1];
    const anchor = row?.[0].bbox;
    const middle = (b.bbox[1] + b.bbox[3]) / 2;
    if (anchor && middle >= anchor[1] && middle <= anchor[3]) row.push(b);
    else lines.push([b]);
  }
  return lines
    .map((row) =>
      [...row]
        .sort((a, b) => a.bbox[0] - b.bbox[0])
        .map((b) => b.text)
        .join(' '),
    )
    .join('\n');
}
