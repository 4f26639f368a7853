// The newest capture records, with a way into History.
import { localClock } from '../../../../shared/dates';
import { AppIcon } from '../../kit/app-icon';
import { Card } from '../../kit/card';
import { Section } from '../../kit/section';
import { navigate } from '../../nav';
import { useCommand } from '../../use-command';

export function RecentRecordsCard() {
  const st = useCommand('get_recent_records', { limit: 6 }, []);
  const open = (
    <button type="button" class="link" data-testid="open-history" onClick={() => navigate('history')}>
      Open History
    </button>
  );
  return (
    <Card title="Recent records" testid="recent-records" action={open}>
      <Section state={st} empty="No activity recorded yet">
        {(list) => (
          <ul class="records">
            {list.map((r) => (
              <li>
                <AppIcon app={r.app || '?'} size={16} />
                <span class="rec-app">{r.app}</span>
                <span class="rec-title muted">{r.window_title}</span>
                <span class="muted small">{localClock(r.datetime)}</span>
              </li>
            ))}
          </ul>
        )}
      </Section>
    </Card>
  );
}
