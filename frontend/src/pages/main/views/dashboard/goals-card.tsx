// The day's goals and how far each got.
import { Card } from '../../kit/card';
import { Section } from '../../kit/section';
import { navigate } from '../../nav';
import { useCommand } from '../../use-command';

const GOAL_STATUS: Record<string, string> = {
  worked_on: 'Done',
  manually_closed: 'Closed',
  briefly_touched: 'Touched',
  no_evidence: 'No evidence yet',
};

export function GoalsCard({ day, isToday }: { day: string; isToday: boolean }) {
  const st = useCommand('load_goals', { date: day }, [day]);
  const open = (
    <button type="button" class="link" onClick={() => navigate('goals')}>
      Open Goals
    </button>
  );
  return (
    <Card title={isToday ? "Today's Goals" : 'Goals'} testid="goals" action={open}>
      <Section state={st} empty="No goals for this day">
        {(list) => (
          <ul class="goal-list">
            {list.map((g) => {
              const done = g.status === 'worked_on' || g.status === 'manually_closed';
              return (
                <li class={done ? 'done' : ''}>
                  <span class="goal-mark" aria-hidden="true">
                    {done ? '✓' : '○'}
                  </span>
                  <span>{g.label}</span>
                  {g.status && <span class="muted small">{GOAL_STATUS[g.status] ?? g.status}</span>}
                </li>
              );
            })}
          </ul>
        )}
      </Section>
    </Card>
  );
}
