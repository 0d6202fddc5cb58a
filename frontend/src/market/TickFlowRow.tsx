import { memo } from 'react';
import { formatNumber } from './marketHelpers.ts';
import type { Direction, TickRow } from './tickFlow.ts';
import { palette } from '../shell/palette.ts';

export const DIRECTION_STYLES: Record<Direction, { mark: string; color: string; background: string }> = {
  up: { mark: '▲', color: palette.green400, background: 'rgba(52,211,153,0.07)' },
  down: { mark: '▼', color: palette.rose400, background: 'rgba(251,113,133,0.07)' },
  flat: { mark: '─', color: palette.slate700, background: 'transparent' },
};

// Plain inline styles: the list changes at every clock step while playing.
const ROW = {
  borderBottom: '1px solid rgba(148,163,184,0.05)',
  fontFamily: 'monospace',
  fontVariantNumeric: 'tabular-nums',
  fontSize: '0.78rem',
  padding: '4px 8px',
} as const;
const LINE = { display: 'flex', justifyContent: 'space-between' } as const;
const VOLUME_LINE = { display: 'flex', alignItems: 'center', gap: '6px', marginTop: '2px' } as const;
const TRACK = { flex: 1, height: '3px', background: 'rgba(148,163,184,0.07)' } as const;

// One derived trade: time, direction and price, and a bar of its volume.
export const TickFlowRow = memo(function TickFlowRow({ row, largest }: { row: TickRow; largest: number }) {
  const style = DIRECTION_STYLES[row.direction];
  return (
    <div data-testid="tick-row" style={{ ...ROW, background: style.background }}>
      <div style={LINE}>
        <span style={{ color: palette.mutedText }}>{row.time}</span>
        <span style={{ color: style.color, fontWeight: 'bold' }}>{`${style.mark} ${formatNumber(row.price)}`}</span>
      </div>
      {row.volumeDelta > 0 && (
        <div style={VOLUME_LINE}>
          <div style={TRACK}>
            <div
              style={{
                height: '100%',
                width: `${Math.round((row.volumeDelta / largest) * 100)}%`,
                background: style.color,
                opacity: 0.55,
              }}
            />
          </div>
          <span style={{ fontSize: '0.72rem', color: palette.slate500 }}>{formatNumber(row.volumeDelta)}</span>
        </div>
      )}
    </div>
  );
});
