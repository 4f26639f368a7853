// The entities updated on the day, as chips that open the memory graph.
import { dayBounds } from '../../../../shared/dates';
import { entityType } from '../../../../shared/palette';
import { Card } from '../../kit/card';
import { Section } from '../../kit/section';
import { navigate } from '../../nav';
import { useCommand } from '../../use-command';

export function EntitiesCard({ day }: { day: string }) {
  const st = useCommand('list_entities_summary', { sort: 'recent', limit: 200 }, []);
  const [lo, hi] = dayBounds(day);
  const list = (st.data ?? []).filter((e) => e.last_updated >= lo && e.last_updated < hi).slice(0, 24);
  const open = (
    <button type="button" class="link" onClick={() => navigate('knowledge')}>
      Memory graph
    </button>
  );
  return (
    <Card title="Entities" testid="entities" action={open}>
      <Section state={st} empty="No entities seen on this day" isEmpty={() => list.length === 0}>
        {() => (
          <div class="chips">
            {list.map((e) => {
              const t = entityType(e.entity_type);
              return (
                <button
                  type="button"
                  class="chip"
                  style={{ borderColor: t.color, background: t.soft }}
                  title={e.brief_def || e.canonical_name}
                  onClick={() => navigate('knowledge', { entityName: e.canonical_name })}
                >
                  <span class="chip-type" style={{ color: t.color }}>
                    {t.label}
                  </span>
                  <span>{e.canonical_name}</span>
                </button>
              );
            })}
          </div>
        )}
      </Section>
    </Card>
  );
}
