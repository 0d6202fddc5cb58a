import { memo, useLayoutEffect, useMemo, useRef } from 'react';
import Box from '@mui/material/Box';
import Card from '@mui/material/Card';
import Typography from '@mui/material/Typography';
import type { ReplayFrame } from '../replay/replayModel.ts';
import { cardTitleSx } from './cardTitle.ts';
import { largestDelta, TickFlowState } from './tickFlow.ts';
import { TickFlowRow } from './TickFlowRow.tsx';

// The trades of the day up to the current frame, newest first.
export const TickFlowPanel = memo(function TickFlowPanel({
  entries,
  currentIndex,
}: {
  entries: readonly ReplayFrame[];
  currentIndex: number;
}) {
  const state = useRef<TickFlowState>(null);
  state.current ??= new TickFlowState();
  // Taking in the same position twice adds nothing, so this stays safe when
  // a render is repeated.
  const rows = useMemo(() => {
    state.current!.advance(entries, currentIndex);
    return state.current!.visible(currentIndex);
  }, [entries, currentIndex]);
  const largest = largestDelta(rows);

  const list = useRef<HTMLDivElement>(null);
  const newestKey = rows.length > 0 ? rows[0].key : null;
  useLayoutEffect(() => {
    if (list.current) list.current.scrollTop = 0;
  }, [newestKey]);

  return (
    <Card data-testid="tick-flow" sx={{ width: 196, flexShrink: 0, p: 1.5, boxSizing: 'border-box' }}>
      <Typography sx={{ ...cardTitleSx, mb: 1 }}>ティックフロー</Typography>
      <Box
        ref={list}
        data-testid="tick-list"
        sx={{
          height: 528,
          overflowY: 'auto',
          '&::-webkit-scrollbar': { width: '3px' },
          '&::-webkit-scrollbar-thumb': { background: 'rgba(148,163,184,0.15)' },
        }}
      >
        {rows.length === 0 ? (
          <Typography sx={{ fontSize: '0.8rem', color: '#64748b', p: 1 }}>データなし</Typography>
        ) : (
          rows.map((row) => <TickFlowRow key={row.key} row={row} largest={largest} />)
        )}
      </Box>
    </Card>
  );
});
