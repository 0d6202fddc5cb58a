import { conditionMark } from './bookRows.ts';
import { palette } from '../shell/palette.ts';

// The one-character mark of a best quote's condition, named on hover.
export function ConditionMark({ condition }: { condition: string | null | undefined }) {
  const mark = conditionMark(condition);
  if (!mark) return null;
  return (
    <span title={mark.name} style={conditionMarkStyle}>
      {mark.mark}
    </span>
  );
}

export const conditionMarkStyle = {
  display: 'inline-flex',
  alignItems: 'center',
  justifyContent: 'center',
  minWidth: '12px',
  color: palette.slate100,
  fontSize: '0.66rem',
  fontWeight: 'bold',
  fontFamily: 'system-ui, sans-serif',
  position: 'relative',
  top: '-1px',
} as const;
