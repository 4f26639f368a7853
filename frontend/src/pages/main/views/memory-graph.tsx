// The entity wiki: a searchable list of entities and the profile of the chosen one.
import { useEffect, useLayoutEffect, useRef, useState } from 'preact/hooks';
import { dayHour, hourLabel, relativeTime } from '../../../shared/dates';
import { ENTITY_TYPE_IDS, entityType } from '../../../shared/palette';
import type { EntityProfile } from '../../../shared/records';
import { TypeChip } from '../kit/type-chip';
import { navigate } from '../nav';
import { copyText } from '../toast';
import { useCommand } from '../use-command';
import type { ViewProps } from './types';
import { hasWordChar, useDebounced, useDoneLabel, useSearchShortcut } from './memory-common';
import './memory-graph.css';

type Order = 'all' | 'recent' | 'popular';
const ORDERS: { id: Order; label: string }[] = [
  { id: 'all', label: 'All' },
  { id: 'recent', label: 'Recent' },
  { id: 'popular', label: 'Popular' },
];

/// The profile as plain text, for pasting into notes or a chat.
export function profileText(p: EntityProfile): string {
  const out: string[] = [`${p.canonical_name} (${entityType(p.entity_type).label})`];
  if (p.aliases.length) out.push(`Also known as: ${p.aliases.join(', ')}`);
  out.push(`${p.sources_count} sources`);
  const section = (title: string, lines: string[]) => lines.length && out.push('', title, ...lines);
  if (p.definition.trim()) section('About', [p.definition.trim()]);
  section(
    'Key facts',
    p.key_facts.map((f) => `- ${f.text}${f.source ? ` (${f.source.date} ${hourLabel(f.source.hour)})` : ''}`),
  );
  section(
    'Open questions',
    p.open_questions.map((q) => `- ${q.text}${q.resolved ? ' (resolved)' : ''}`),
  );
  if (p.contradictions?.trim())
    section(
      'Contradictions',
      p.contradictions.split(/\n\n+/).map((c) => `- ${c.trim()}`),
    );
  section(
    'Connections',
    p.related.map((r) => `- ${r.name}${r.note ? `: ${r.note}` : ''}`),
  );
  section(
    'Sources',
    p.sources.map(
      (s) =>
        `- ${s.date} ${hourLabel(s.hour)}${s.kind === 'audio' ? ' (voice note)' : ''}${s.title ? ` ${s.title}` : ''}${s.note ? ` — ${s.note}` : ''}`,
    ),
  );
  return out.join('\n');
}

function Profile({ name, onPick }: { name: string; onPick: (n: string) => void }) {
  const st = useCommand('get_entity_profile', { name }, [name]);
  const [copied, flash] = useDoneLabel(1400);
  if (st.loading && st.data === undefined) return <div class="loading muted">Loading…</div>;
  if (st.error) return <p class="error">{st.error}</p>;
  const p = st.data;
  if (!p) return <p class="empty">No entity named “{name}” in memory</p>;
  const facts = p.key_facts;
  const questions = p.open_questions;
  const related = p.related;
  const sources = p.sources;
  const contradictions = p.contradictions ? p.contradictions.split(/\n\n+/).filter((c) => c.trim()) : [];
  const toJournal = (date: string, hour: number, anchor_rank: number) =>
    navigate('context_memory', { date, episode: { hour, anchor_rank } });
  return (
    <article class="profile" data-testid="entity-profile">
      <header>
        <h3>{p.canonical_name}</h3>
        <TypeChip type={p.entity_type} />
        <span class="muted">
          {p.sources_count} {p.sources_count === 1 ? 'source' : 'sources'} · updated {relativeTime(p.last_updated)}
        </span>
        <button data-testid="copy-profile" onClick={async () => (await copyText(profileText(p))) && flash()}>
          {copied ? 'Copied' : 'Copy as text'}
        </button>
      </header>
      {p.aliases.length > 0 && <p class="muted aliases">Also known as: {p.aliases.join(', ')}</p>}
      <section>
        <h4>About</h4>
        {p.definition.trim() ? <p class="definition">{p.definition}</p> : <p class="muted">No definition yet.</p>}
      </section>
      {facts.length > 0 && (
        <section>
          <h4>Key facts</h4>
          <ul>
            {facts.map((f) => (
              <li>
                {f.text}
                {f.source && (
                  <>
                    {' '}
                    <button class="linklike small" onClick={() => toJournal(f.source!.date, f.source!.hour, f.source!.anchor_rank)}>
                      {dayHour(f.source.date, f.source.hour)}
                    </button>
                  </>
                )}
              </li>
            ))}
          </ul>
        </section>
      )}
      {questions.length > 0 && (
        <section>
          <h4>Open questions</h4>
          <ul>
            {questions.map((q) => (
              <li class={q.resolved ? 'resolved' : ''}>
                {q.text}
                {q.resolved && <span class="muted"> (resolved)</span>}
              </li>
            ))}
          </ul>
        </section>
      )}
      {contradictions.length > 0 && (
        <section>
          <h4>Contradictions</h4>
          <ul>
            {contradictions.map((c) => (
              <li>{c.trim()}</li>
            ))}
          </ul>
        </section>
      )}
      {related.length > 0 && (
        <section>
          <h4>Connections</h4>
          <ul class="related">
            {related.map((r) => (
              <li>
                <button class="linklike" onClick={() => onPick(r.name)}>
                  {r.name}
                </button>
                {r.note && <span class="muted"> — {r.note}</span>}
              </li>
            ))}
          </ul>
        </section>
      )}
      <section>
        <h4>Sources</h4>
        {sources.length === 0 ? (
          <p class="muted">No mentions recorded.</p>
        ) : (
          <ul class="sources" data-testid="entity-sources">
            {sources.map((s) => (
              <li>
                {s.kind === 'audio' && s.audio_source_id !== null ? (
                  <button class="linklike" onClick={() => navigate('voice_notes', { audioSourceId: s.audio_source_id })}>
                    Voice note · {dayHour(s.date, s.hour)}
                  </button>
                ) : (
                  <button class="linklike" onClick={() => toJournal(s.date, s.hour, s.anchor_rank)}>
                    Journal · {dayHour(s.date, s.hour)}
                  </button>
                )}
                {s.title && <span> {s.title}</span>}
                {s.note && <div class="muted">{s.note}</div>}
              </li>
            ))}
          </ul>
        )}
      </section>
    </article>
  );
}

const LIST_MARGIN_PX = 24;
const LIST_MIN_PX = 280;

/// The list card ends inside the window wherever it starts (banners above push it down), so its
/// last row is reached by scrolling the list alone.
function useFitToWindow(el: { current: HTMLElement | null }) {
  useLayoutEffect(() => {
    const fit = () => {
      const e = el.current;
      if (!e) return;
      const top = e.getBoundingClientRect().top + (document.scrollingElement?.scrollTop ?? 0);
      e.style.maxHeight = `${Math.max(LIST_MIN_PX, Math.floor(innerHeight - top - LIST_MARGIN_PX))}px`;
    };
    fit();
    const ro = new ResizeObserver(fit);
    ro.observe(document.documentElement);
    window.addEventListener('resize', fit);
    return () => {
      ro.disconnect();
      window.removeEventListener('resize', fit);
    };
  }, []);
}

export default function MemoryGraphView({ payload }: ViewProps) {
  const linked = typeof payload?.entityName === 'string' && payload.entityName.trim() ? payload.entityName : null;
  const [search, setSearch] = useState('');
  const [type, setType] = useState('');
  const [order, setOrder] = useState<Order>('all');
  const [selected, setSelected] = useState<string | null>(linked);
  const input = useRef<HTMLInputElement>(null);
  useSearchShortcut(input);
  const listCard = useRef<HTMLElement>(null);
  useFitToWindow(listCard);
  const q = useDebounced(search.trim(), 150);
  const symbolsOnly = q !== '' && !hasWordChar(q);
  const args = symbolsOnly
    ? null
    : { sort: order === 'popular' ? ('popular' as const) : ('recent' as const), entityType: type || null, search: q || null, limit: 500 };
  const st = useCommand('list_entities_summary', args, [q, type, order]);
  let items = symbolsOnly ? [] : (st.data ?? []);
  if (order === 'all')
    items = [...items].sort((a, b) => a.canonical_name.localeCompare(b.canonical_name, undefined, { sensitivity: 'base' }));
  const types = Array.from(new Set([...ENTITY_TYPE_IDS, ...(st.data ?? []).map((e) => e.entity_type)].filter(Boolean)));
  // Open on the most mentioned entity, the one with the most to show.
  useEffect(() => {
    if (selected || linked || items.length === 0 || q || type) return;
    const top = items.reduce((a, b) =>
      b.sources_count > a.sources_count || (b.sources_count === a.sources_count && b.last_updated > a.last_updated) ? b : a,
    );
    setSelected(top.canonical_name);
  }, [st.data]);

  return (
    <section class="view memory-graph" data-testid="view-knowledge">
      <h2>Memory graph</h2>
      <p class="muted">Your private wiki of everything you've seen, compiled hourly.</p>
      <div class="mg-layout">
        <aside class="mg-list card" ref={listCard}>
          <div class="mv-search">
            <input
              ref={input}
              type="text"
              placeholder="Search names and aliases"
              aria-label="Search entities"
              value={search}
              onInput={(e) => setSearch((e.target as HTMLInputElement).value)}
            />
            <span class="mv-kbd">Ctrl+K</span>
          </div>
          <div class="mg-filters">
            <select aria-label="Entity type" value={type} onChange={(e) => setType((e.target as HTMLSelectElement).value)}>
              <option value="">All types</option>
              {types.map((t) => (
                <option value={t}>{entityType(t).label}</option>
              ))}
            </select>
            <div class="seg" role="group" aria-label="Order">
              {ORDERS.map((o) => (
                <button aria-pressed={order === o.id} onClick={() => setOrder(o.id)}>
                  {o.label}
                </button>
              ))}
            </div>
          </div>
          {symbolsOnly ? (
            <p class="empty">No entities match</p>
          ) : st.loading && st.data === undefined ? (
            <div class="loading muted">Loading…</div>
          ) : st.error ? (
            <p class="error">{st.error}</p>
          ) : items.length === 0 ? (
            <p class="empty">{q || type ? 'No entities match' : 'No entities in memory yet'}</p>
          ) : (
            <ul class="entity-list" data-testid="entity-list">
              {items.map((e) => (
                <li key={e.canonical_name}>
                  <button
                    class="entity-item"
                    aria-current={selected === e.canonical_name ? 'true' : undefined}
                    onClick={() => setSelected(e.canonical_name)}
                  >
                    <span class="entity-head">
                      <span class="entity-name">{e.canonical_name}</span>
                      <TypeChip type={e.entity_type} />
                    </span>
                    {e.brief_def && <span class="entity-brief muted">{e.brief_def}</span>}
                    <span class="entity-meta muted">
                      {e.sources_count} {e.sources_count === 1 ? 'source' : 'sources'} · {relativeTime(e.last_updated)}
                    </span>
                  </button>
                </li>
              ))}
            </ul>
          )}
        </aside>
        <div class="mg-profile card">
          {selected ? (
            <Profile key={selected} name={selected} onPick={setSelected} />
          ) : (
            <p class="empty">Choose an entity to see its profile</p>
          )}
        </div>
      </div>
    </section>
  );
}
