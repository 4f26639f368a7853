// An entity type's label in its palette colours.
import { entityType } from '../../../shared/palette';
import './kit.css';

export function TypeChip({ type }: { type: string }) {
  const t = entityType(type);
  return (
    <span class="type-chip" style={{ color: t.color, background: t.soft, borderColor: t.color }}>
      {t.label}
    </span>
  );
}
