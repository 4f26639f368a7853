// Layout checks of the main views: from the default window (900 × 650) to a maximised one
// (1920 × 1080), light and dark, nothing scrolls sideways, no text is squeezed into a narrow column
// or broken inside a word, no two boxes overlap, and no day is shown as the core writes it.
// Measured from element boxes, not pixels.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { open, screenshot } from './harness.mjs';
import { ALL_VIEWS } from './all-views.mjs';

export const SIZES = [
  [900, 650],
  [1280, 800],
  [1920, 1080],
];
/// A text that wraps onto several lines needs at least this much width.
export const MIN_TEXT_WIDTH = 120;

/// Layout faults of the page as it is now, one line each (run in the page).
export function layoutFaults(minText) {
  const faults = [];
  const describe = (el) => {
    const id = el.dataset?.testid ? `[data-testid=${el.dataset.testid}]` : '';
    const cls = typeof el.className === 'string' && el.className ? '.' + el.className.trim().split(/\s+/).join('.') : '';
    const text = (el.textContent ?? '').trim().slice(0, 40);
    return `${el.tagName.toLowerCase()}${id}${cls} "${text}"`;
  };
  const root = document.documentElement;
  if (root.scrollWidth > root.clientWidth + 1) faults.push(`the page scrolls sideways (${root.scrollWidth} > ${root.clientWidth})`);
  const content = document.querySelector('main.content');
  if (content && content.scrollWidth > content.clientWidth + 1)
    faults.push(`the view scrolls sideways (${content.scrollWidth} > ${content.clientWidth})`);

  // Popups and charts are placed on purpose; scrollers may hold wider content.
  const placed = (el) => {
    for (let e = el; e && e !== document.body; e = e.parentElement) {
      const s = getComputedStyle(e);
      if (s.position === 'absolute' || s.position === 'fixed') return true;
    }
    return false;
  };
  const inScroller = (el) => {
    for (let e = el.parentElement; e && e !== content && e !== document.body; e = e.parentElement) {
      const o = getComputedStyle(e).overflowX;
      if (o === 'auto' || o === 'scroll' || o === 'hidden' || o === 'clip') return true;
    }
    return false;
  };
  const shown = (el) => {
    const r = el.getBoundingClientRect();
    const s = getComputedStyle(el);
    return r.width > 0 && r.height > 0 && s.visibility !== 'hidden' && s.display !== 'contents';
  };
  const closed = (el) => {
    const d = el.closest('details:not([open])');
    return !!d && !el.closest('summary');
  };
  const all = [...document.querySelectorAll('.sidebar *, main.content *')].filter(
    (el) => !el.closest('svg, select, option, .toasts') && !closed(el) && shown(el) && !placed(el),
  );
  const boxes = new Set(all.filter((el) => getComputedStyle(el).display !== 'inline'));

  const limit = content ? content.getBoundingClientRect().right : root.clientWidth;
  for (const el of all) {
    if (el.closest('.sidebar') || inScroller(el)) continue;
    const r = el.getBoundingClientRect();
    if (r.right > limit + 1)
      faults.push(`${describe(el)} reaches past the view's right edge (${Math.round(r.right)} > ${Math.round(limit)})`);
  }

  // Text: several lines only in a box of some width, and words never broken across lines.
  for (const el of all) {
    const texts = [...el.childNodes].filter((n) => n.nodeType === Node.TEXT_NODE && n.textContent.trim());
    if (texts.length === 0) continue;
    const range = document.createRange();
    const tops = new Set();
    for (const t of texts) {
      range.selectNodeContents(t);
      for (const rect of range.getClientRects()) if (rect.width > 0) tops.add(Math.round(rect.top));
      // Words as runs of letters and digits: a break at a hyphen or a dot is a fair one, and a very
      // long run (a token, a hash) may wrap where it must.
      for (const m of t.textContent.matchAll(/[\p{L}\p{N}]{3,24}/gu)) {
        range.setStart(t, m.index);
        range.setEnd(t, m.index + m[0].length);
        const lines = new Set([...range.getClientRects()].filter((x) => x.width > 0).map((x) => Math.round(x.top)));
        if (lines.size > 1) faults.push(`${describe(el)} breaks the word "${m[0]}" across lines`);
      }
    }
    const w = el.getBoundingClientRect().width;
    if (tops.size > 1 && w < minText) faults.push(`${describe(el)} wraps ${tops.size} lines in ${Math.round(w)} px`);
  }

  // Boxes of one parent never overlap, and none sticks out of its parent (inline runs of text may
  // share lines and are left to the word check above).
  for (const parent of boxes) {
    const kids = [...parent.children].filter((k) => boxes.has(k));
    const pr = parent.getBoundingClientRect();
    const clips = getComputedStyle(parent).overflow !== 'visible';
    for (let i = 0; i < kids.length; i++) {
      const a = kids[i].getBoundingClientRect();
      if (!clips && (a.left < pr.left - 2 || a.right > pr.right + 2 || a.top < pr.top - 2 || a.bottom > pr.bottom + 2)) {
        faults.push(`${describe(kids[i])} sticks out of ${describe(parent)}`);
      }
      for (let j = i + 1; j < kids.length; j++) {
        const b = kids[j].getBoundingClientRect();
        const x = Math.min(a.right, b.right) - Math.max(a.left, b.left);
        const y = Math.min(a.bottom, b.bottom) - Math.max(a.top, b.top);
        if (x > 1 && y > 1) faults.push(`${describe(kids[i])} overlaps ${describe(kids[j])}`);
      }
    }
  }
  return [...new Set(faults)];
}

/// Texts that show a day as the core writes it ("2026-03-02") instead of in the user's locale.
export function rawDates() {
  const out = [];
  const walk = document.createTreeWalker(document.querySelector('main.content'), NodeFilter.SHOW_TEXT);
  for (let n = walk.nextNode(); n; n = walk.nextNode()) if (/\b\d{4}-\d{2}-\d{2}\b/.test(n.textContent)) out.push(n.textContent.trim());
  return out;
}

/// Which element shows that each view has its content.
const READY = {
  dashboard: '[data-testid="view-dashboard"] .anchor',
  history: '[data-testid="record-detail"] .empty',
  pro_analytics: '[data-testid="metrics-table"]',
  goals: '.goal',
  context_memory: '.episode',
  knowledge: '[data-testid="entity-profile"]',
  mcp: '[data-testid="mcp-tools"]',
  assistant: '[data-testid="engine"] select',
  voice_notes: '[data-testid="voice-note"]',
  settings: '[data-testid="profile"] input',
};

async function openView(view, theme) {
  const p = await open('index.html', { fixtures: ALL_VIEWS, width: 900, height: 650, theme });
  if (view === 'history') {
    await p.click('[data-testid="open-history"]');
    await p.click('.history-rec >> nth=0');
  } else if (view !== 'dashboard') {
    await p.click(`.sidebar [data-view="${view}"]`);
  }
  await p.waitForSelector(READY[view]);
  return p;
}

const settle = (p) => p.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));

/// One test per view: both themes, the three sizes, a screenshot at the default size and maximised.
export function layoutTests(views) {
  for (const view of views) {
    test(`${view} holds its layout from 900 × 650 to 1920 × 1080 in both themes`, async () => {
      for (const theme of ['light', 'dark']) {
        const p = await openView(view, theme);
        for (const [width, height] of SIZES) {
          await p.setViewportSize({ width, height });
          await settle(p);
          assert.deepEqual(await p.evaluate(layoutFaults, MIN_TEXT_WIDTH), [], `${view} at ${width} × ${height}, ${theme}`);
          assert.deepEqual(await p.evaluate(rawDates), [], `${view}: days in the user's locale`);
          await screenshot(p, `layout-${view}-${width}x${height}-${theme}`);
        }
        assert.deepEqual(p.errors, []);
        await p.closeAll();
      }
    });
  }
}
