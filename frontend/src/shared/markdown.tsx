// The one Markdown renderer of every page. It builds elements, never HTML text, so raw HTML in a
// model's answer shows as text. Links: http(s) open in the system browser through the core;
// app-internal links ("#..." or "/...") stay inside; anything else is plain text. Images are never
// loaded: their alt text is shown instead.
import type { ComponentChildren, VNode } from 'preact';
import { call } from './bridge';

type Inline = ComponentChildren;

function linkKind(url: string): 'external' | 'internal' | null {
  if (/^https?:\/\/[^\s]+$/i.test(url)) return 'external';
  if (/^(#|\/)[^\s]*$/.test(url) && !url.startsWith('//')) return 'internal';
  return null;
}

function onLink(e: MouseEvent, url: string, kind: 'external' | 'internal') {
  e.preventDefault();
  if (kind === 'external') void call('open_external_url', { url }).catch(() => {});
  else window.dispatchEvent(new CustomEvent('orvo-internal-link', { detail: url }));
}

// Underscores emphasise only at word edges, as in CommonMark: a_b_c and export_dialog.cpp are
// plain text, _word_ is emphasis. Asterisks also work inside words.
const INLINE =
  /(`[^`]+`)|(!\[[^\]]*\]\([^)\s]*\))|(\[[^\]]+\]\([^)\s]+\))|(\*\*[^*]+\*\*|(?<![\p{L}\p{N}_])__[^_]+__(?![\p{L}\p{N}_]))|(\*[^*\s][^*]*\*|(?<![\p{L}\p{N}_])_[^_\s](?:[^_]*[^_\s])?_(?![\p{L}\p{N}_]))|(https?:\/\/[^\s<>()]+[^\s<>().,;:!?'"])/u;

function inline(text: string, key = 0): Inline[] {
  const out: Inline[] = [];
  let rest = text;
  let k = key;
  while (rest.length) {
    const m = INLINE.exec(rest);
    if (!m) {
      out.push(rest);
      break;
    }
    if (m.index > 0) out.push(rest.slice(0, m.index));
    const tok = m[0];
    if (m[1]) out.push(<code key={k++}>{tok.slice(1, -1)}</code>);
    else if (m[2]) {
      const alt = /^!\[([^\]]*)\]/.exec(tok)![1];
      out.push(
        <span key={k++} class="md-img">
          {alt ? `[image: ${alt}]` : '[image]'}
        </span>,
      );
    } else if (m[3]) {
      const lm = /^\[([^\]]+)\]\(([^)\s]+)\)$/.exec(tok)!;
      const kind = linkKind(lm[2]);
      if (kind) {
        const url = lm[2];
        out.push(
          <a key={k++} href={url} onClick={(e) => onLink(e as MouseEvent, url, kind)}>
            {inline(lm[1], k * 100)}
          </a>,
        );
      } else out.push(lm[1]);
    } else if (m[4]) out.push(<strong key={k++}>{inline(tok.slice(2, -2), k * 100)}</strong>);
    else if (m[5]) out.push(<em key={k++}>{inline(tok.slice(1, -1), k * 100)}</em>);
    else if (m[6])
      out.push(
        <a key={k++} href={tok} onClick={(e) => onLink(e as MouseEvent, tok, 'external')}>
          {tok}
        </a>,
      );
    rest = rest.slice(m.index + tok.length);
  }
  return out;
}

export function renderMarkdown(src: string): VNode[] {
  const lines = src.replace(/\r\n?/g, '\n').split('\n');
  const blocks: VNode[] = [];
  let i = 0;
  let k = 0;
  while (i < lines.length) {
    const line = lines[i];
    if (/^\s*```/.test(line)) {
      const body: string[] = [];
      i++;
      while (i < lines.length && !/^\s*```/.test(lines[i])) body.push(lines[i++]);
      i++;
      blocks.push(
        <pre key={k++}>
          <code>{body.join('\n')}</code>
        </pre>,
      );
      continue;
    }
    const h = /^(#{1,6})\s+(.*)$/.exec(line);
    if (h) {
      const level = Math.min(h[1].length + 2, 6);
      const Tag = `h${level}` as 'h3';
      blocks.push(<Tag key={k++}>{inline(h[2])}</Tag>);
      i++;
      continue;
    }
    if (/^\s*([-*+]|\d+[.)])\s+/.test(line)) {
      const ordered = /^\s*\d+[.)]\s+/.test(line);
      const items: VNode[] = [];
      while (i < lines.length && /^\s*([-*+]|\d+[.)])\s+/.test(lines[i])) {
        items.push(<li key={items.length}>{inline(lines[i].replace(/^\s*([-*+]|\d+[.)])\s+/, ''))}</li>);
        i++;
      }
      blocks.push(ordered ? <ol key={k++}>{items}</ol> : <ul key={k++}>{items}</ul>);
      continue;
    }
    if (/^\s*>\s?/.test(line)) {
      const body: string[] = [];
      while (i < lines.length && /^\s*>\s?/.test(lines[i])) body.push(lines[i++].replace(/^\s*>\s?/, ''));
      blocks.push(<blockquote key={k++}>{inline(body.join(' '))}</blockquote>);
      continue;
    }
    if (!line.trim()) {
      i++;
      continue;
    }
    const para: string[] = [];
    while (i < lines.length && lines[i].trim() && !/^(\s*```|#{1,6}\s|\s*([-*+]|\d+[.)])\s+|\s*>)/.test(lines[i])) para.push(lines[i++]);
    const parts: Inline[] = [];
    para.forEach((p, n) => {
      if (n) parts.push(<br key={`br${n}`} />);
      parts.push(...inline(p, n * 1000));
    });
    blocks.push(<p key={k++}>{parts}</p>);
  }
  return blocks;
}

export function Markdown({ text }: { text: string }) {
  return <div class="md">{renderMarkdown(text)}</div>;
}
