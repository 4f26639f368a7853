// A search snippet with the core's ‹b›…‹/b› match markers, as text with <mark> runs.
import './kit.css';

export function Snippet({ text }: { text: string }) {
  const parts = text.split(/(‹b›[\s\S]*?‹\/b›)/);
  return (
    <span class="snippet">
      {parts.map((p, i) => (p.startsWith('‹b›') && p.endsWith('‹/b›') ? <mark key={i}>{p.slice(3, -4)}</mark> : p))}
    </span>
  );
}
