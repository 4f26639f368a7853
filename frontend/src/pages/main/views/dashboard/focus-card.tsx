// The day's focus score with its scale and the figures it is made of.
import type { DailyMetrics } from '../../../../shared/records';
import { Card } from '../../kit/card';
import { duration, fmt1, focusScore } from '../../stats';

export function FocusCard({ metrics, loading, error }: { metrics: DailyMetrics | null; loading: boolean; error: string | null }) {
  const score = metrics ? focusScore(metrics) : null;
  return (
    <Card title="Focus score" testid="focus-score">
      {error ? (
        <p class="error">{error}</p>
      ) : loading && !metrics ? (
        <div class="muted">Loading…</div>
      ) : (
        <>
          <div class="focus-value" aria-label={score === null ? 'No focus score yet' : `Focus score ${score} of 100`}>
            <strong>{score ?? '—'}</strong>
            <span class="muted">/ 100</span>
          </div>
          <div class="focus-scale" title="Focus score: low → high">
            <span class="focus-scale-bar">{score !== null && <i style={{ left: `${score}%` }} />}</span>
            <span class="muted small">Focus score: low → high</span>
          </div>
          <p class="muted small help">Half deep work (4 hours is full marks), three tenths few app switches, one fifth unbroken time.</p>
          {metrics && (
            <dl class="facts">
              <div>
                <dt>Tracked</dt>
                <dd>{duration(metrics.total_sec)}</dd>
              </div>
              <div>
                <dt>Deep work</dt>
                <dd>{fmt1(metrics.deep_work_total_min)} min</dd>
              </div>
              <div>
                <dt>Switches/hr</dt>
                <dd>{fmt1(metrics.switches_per_hour)}</dd>
              </div>
              <div>
                <dt>Fragmentation</dt>
                <dd>{fmt1(metrics.fragmentation_pct)}%</dd>
              </div>
            </dl>
          )}
        </>
      )}
    </Card>
  );
}
