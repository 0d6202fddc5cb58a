import { memo } from 'react';
import Box from '@mui/material/Box';
import { formatNumber } from './marketHelpers.ts';
import type { Direction, TickRow } from './tickFlow.ts';

export const DIRECTION_STYLES: Record<Direction, { mark: string; color: string; background: string }> = {
  up: { mark: '▲', color: '#34d399', background: 'rgba(52,211,153,0.07)' },
  down: { mark: '▼', color: '#fb7185', background: 'rgba(251,113,133,0.07)' },
  flat: { mark: '─', color: '#334155', background: 'transparent' },
};

// One derived trade: time, direction and price, and a bar of its volume.
export const TickFlowRow = memo(function TickFlowRow({ row, largest }: { row: TickRow; largest: number }) {
  const style = DIRECTION_STYLES[row.direction];
  return (
    <Box
      data-testid="tick-row"
      sx={{
        bgcolor: style.background,
        borderBottom: '1px solid rgba(148,163,184,0.05)',
        fontFamily: 'monospace',
        fontVariantNumeric: 'tabular-nums',
        fontSize: '0.78rem',
        px: 1,
        py: 0.5,
      }}
    >
      <Box sx={{ display: 'flex', justifyContent: 'space-between' }}>
        <span style={{ color: '#8892a4' }}>{row.time}</span>
        <span style={{ color: style.color, fontWeight: 'bold' }}>{`${style.mark} ${formatNumber(row.price)}`}</span>
      </Box>
      {row.volumeDelta > 0 && (
        <Box sx={{ display: 'flex', alignItems: 'center', gap: 0.75, mt: 0.25 }}>
          <Box sx={{ flex: 1, height: '3px', bgcolor: 'rgba(148,163,184,0.07)' }}>
            <Box
              sx={{
                height: '100%',
                width: `${Math.round((row.volumeDelta / largest) * 100)}%`,
                bgcolor: style.color,
                opacity: 0.55,
              }}
            />
          </Box>
          <span style={{ fontSize: '0.72rem', color: '#64748b' }}>{formatNumber(row.volumeDelta)}</span>
        </Box>
      )}
    </Box>
  );
});
