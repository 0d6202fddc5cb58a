import { palette } from '../shell/palette.ts';

export interface StatRowProps {
  label: string;
  value: string;
  color?: string;
}

const ROW = { display: 'flex', justifyContent: 'space-between', alignItems: 'baseline', gap: '8px' } as const;
const LABEL = { fontSize: '0.78rem', color: palette.slate500, letterSpacing: '0.03em' } as const;
const VALUE = {
  fontFamily: 'monospace',
  fontVariantNumeric: 'tabular-nums',
  fontSize: '0.85rem',
  fontWeight: 600,
} as const;

export function StatRow({ label, value, color }: StatRowProps) {
  return (
    <div style={ROW}>
      <span style={LABEL}>{label}</span>
      <span style={{ ...VALUE, color: color ?? palette.mutedText }}>{value}</span>
    </div>
  );
}
