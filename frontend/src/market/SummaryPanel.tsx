import { memo } from 'react';
import Box from '@mui/material/Box';
import Card from '@mui/material/Card';
import Typography from '@mui/material/Typography';
import type { ReplayFrame } from '../replay/replayModel.ts';
import { cardTitleSx } from './cardTitle.ts';
import { StatRow } from './StatRow.tsx';
import { summaryTexts } from './summary.ts';

const RULE = '1px solid rgba(148,163,184,0.09)';

// The last trade and the day's figures of the current frame.
export const SummaryPanel = memo(function SummaryPanel({ currentEntry }: { currentEntry: ReplayFrame | null }) {
  const t = summaryTexts(currentEntry);
  return (
    <Card data-testid="summary" sx={{ p: 1.5, flexShrink: 0 }}>
      <Box sx={{ display: 'flex', alignItems: 'center', pb: 1, mb: 1, borderBottom: RULE }}>
        <Typography sx={cardTitleSx}>サマリー</Typography>
        <Box sx={{ ml: 'auto', display: 'flex', alignItems: 'center', gap: 1 }}>
          <Typography
            data-testid="last-price"
            sx={{ fontSize: '1.35rem', fontWeight: 'bold', color: '#e2e8f0', fontVariantNumeric: 'tabular-nums' }}
          >
            {t.price}
          </Typography>
          <Box
            data-testid="change"
            sx={{ display: 'flex', flexDirection: 'column', alignItems: 'flex-end', color: t.changeColor, fontSize: '0.75rem', lineHeight: 1.3, fontVariantNumeric: 'tabular-nums' }}
          >
            <span>{t.change}</span>
            <span>{t.changePercent}</span>
          </Box>
        </Box>
      </Box>
      <Box sx={{ display: 'grid', gridTemplateColumns: '1fr 1fr', columnGap: 3, rowGap: 0.25 }}>
        <Box sx={{ display: 'flex', flexDirection: 'column', gap: 0.25 }}>
          <StatRow label="始値" value={t.open} />
          <StatRow label="高値" value={t.high} color="#fb7185" />
          <StatRow label="安値" value={t.low} color="#34d399" />
          <StatRow label="前日終値" value={t.previousClose} />
        </Box>
        <Box sx={{ display: 'flex', flexDirection: 'column', gap: 0.25 }}>
          <StatRow label="出来高" value={t.volume} />
          <StatRow label="VWAP" value={t.vwap} />
        </Box>
      </Box>
      <Box sx={{ borderTop: RULE, mt: 1, pt: 1 }}>
        <StatRow label="時価総額" value={t.marketCap} />
      </Box>
    </Card>
  );
});
