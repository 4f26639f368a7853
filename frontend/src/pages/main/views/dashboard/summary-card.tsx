// The day's summary: bullets, archetype, lingering insight and open question.
import type { StoredDailySummary } from '../../../../shared/records';
import { Card } from '../../kit/card';
import { Section } from '../../kit/section';
import type { Loaded } from '../../use-command';

export function SummaryCard({ st }: { st: Loaded<StoredDailySummary | null> }) {
  return (
    <Card title="Summary" class="wide" testid="summary">
      <Section state={st} empty="No summary for this day yet">
        {(d) => (
          <div class="summary">
            {d.bullets.length > 0 && (
              <ul class="bullets">
                {d.bullets.map((b) => (
                  <li>{b}</li>
                ))}
              </ul>
            )}
            {d.archetype && (
              <div class="archetype">
                <div class="label">Archetype</div>
                <strong>{d.archetype.title}</strong>
                {d.archetype.tags.length > 0 && (
                  <div class="tags">
                    {d.archetype.tags.map((t) => (
                      <span class="tag">{t}</span>
                    ))}
                  </div>
                )}
                {d.archetype.description && <p>{d.archetype.description}</p>}
              </div>
            )}
            {d.main_insight && (
              <div class="insight">
                <div class="label">Lingering insight</div>
                <p>{d.main_insight}</p>
              </div>
            )}
            {d.main_open_question && (
              <div class="question">
                <div class="label">Open question</div>
                <p>{d.main_open_question}</p>
              </div>
            )}
          </div>
        )}
      </Section>
    </Card>
  );
}
