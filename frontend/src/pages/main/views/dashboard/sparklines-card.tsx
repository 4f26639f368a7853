// The last 30 days' focus score, deep work and switches as sparklines.
import { addDays } from '../../../../shared/dates';
import type { MetricsRangeItem } from '../../../../shared/records';
import { Sparkline } from '../../charts';
import { Card } from '../../kit/card';
import { Section } from '../../kit/section';
import { focusScore } from '../../stats';
import { useCommand } from '../../use-command';

export function SparklinesCard({ day }: { day: string }) {
  const from = addDays(day, -29);
  const st = useCommand('get_metrics_range', { from, to: day }, [day]);
  const rows = st.data ?? [];
  const byDate = new Map(rows.map((r) => [r.date, r]));
  const days = Array.from({ length: 30 }, (_, i) => addDays(from, i));
  const pick = (f: (r: MetricsRangeItem) => number | null) =>
    days.map((d) => {
      const r = byDate.get(d);
      return r ? f(r) : null;
    });
  return (
    <Card title="Last 30 days" testid="sparklines">
      <Section state={st} empty="No analysed days in the last 30 days" isEmpty={() => rows.length === 0}>
        {() => (
          <div class="sparks">
            <div>
              <span class="muted small">Focus score</span>
              <Sparkline values={pick(focusScore)} min={0} max={100} title="Focus score, last 30 days" />
            </div>
            <div>
              <span class="muted small">Deep work (min)</span>
              <Sparkline values={pick((r) => r.deep_work_total_min)} min={0} title="Deep work minutes, last 30 days" />
            </div>
            <div>
              <span class="muted small">Switches/hr</span>
              <Sparkline values={pick((r) => r.switches_per_hour)} min={0} title="App switches per hour, last 30 days" />
            </div>
          </div>
        )}
      </Section>
    </Card>
  );
}
