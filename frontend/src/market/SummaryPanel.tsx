import { memo, type CSSProperties } from 'react';
import type { ReplayFrame } from './recordLine.ts';
import { CARD_STYLE, CARD_TITLE_STYLE } from './cardStyles.ts';
import { StatRow } from './StatRow.tsx';
import { summaryTexts } from './summary.ts';
import { palette } from '../shell/palette.ts';

const RULE = '1px solid rgba(148,163,184,0.09)';
const CARD: CSSProperties = { ...CARD_STYLE, padding: '12px', flexShrink: 0 };
const HEADER: CSSProperties = {
  display: 'flex',
  alignItems: 'center',
  paddingBottom: '8px',
  marginBottom: '8px',
  borderBottom: RULE,
};
const PRICE_BLOCK: CSSProperties = { marginLeft: 'auto', display: 'flex', alignItems: 'center', gap: '8px' };
const PRICE: CSSProperties = {
  fontSize: '1.35rem',
  fontWeight: 'bold',
  color: palette.slate200,
  fontVariantNumeric: 'tabular-nums',
};
const CHANGE: CSSProperties = {
  display: 'flex',
  flexDirection: 'column',
  alignItems: 'flex-end',
  fontSize: '0.75rem',
  lineHeight: 1.3,
  fontVariantNumeric: 'tabular-nums',
};
const COLUMNS: CSSProperties = { display: 'grid', gridTemplateColumns: '1fr 1fr', columnGap: '24px' };
const COLUMN: CSSProperties = { display: 'flex', flexDirection: 'column', gap: '2px' };
const FOOTER: CSSProperties = { borderTop: RULE, marginTop: '8px', paddingTop: '8px' };

// The last trade and the day's figures of the current frame.
export const SummaryPanel = memo(function SummaryPanel({ currentEntry }: { currentEntry: ReplayFrame | null }) {
  const t = summaryTexts(currentEntry);
  return (
    <div data-testid="summary" style={CARD}>
      <div style={HEADER}>
        <span style={CARD_TITLE_STYLE}>サマリー</span>
        <div style={PRICE_BLOCK}>
          <span data-testid="last-price" style={PRICE}>
            {t.price}
          </span>
          <div data-testid="change" style={{ ...CHANGE, color: t.changeColor }}>
            <span>{t.change}</span>
            <span>{t.changePercent}</span>
          </div>
        </div>
      </div>
      <div style={COLUMNS}>
        <div style={COLUMN}>
          <StatRow label="始値" value={t.open} />
          <StatRow label="高値" value={t.high} color={palette.rose400} />
          <StatRow label="安値" value={t.low} color={palette.green400} />
          <StatRow label="前日終値" value={t.previousClose} />
        </div>
        <div style={COLUMN}>
          <StatRow label="出来高" value={t.volume} />
          <StatRow label="VWAP" value={t.vwap} />
        </div>
      </div>
      <div style={FOOTER}>
        <StatRow label="時価総額" value={t.marketCap} />
      </div>
    </div>
  );
});
