// The look of the market cards as plain inline styles: these views are drawn
// again at every step of the replay clock, and plain elements cost the least.
import type { CSSProperties } from 'react';
import { palette } from '../shell/palette.ts';

// The theme's card: the navy ground, a faint border, the card shadow, 6 px corners.
export const CARD_STYLE: CSSProperties = {
  background: palette.navy,
  border: '1px solid rgba(148,163,184,0.09)',
  boxShadow: '0 4px 20px rgba(0,0,0,0.45)',
  borderRadius: '6px',
  boxSizing: 'border-box',
  color: palette.slate300,
  // What changes inside a card at every clock step never moves anything outside it.
  contain: 'content',
};

// The small upper-case title of the market cards.
export const CARD_TITLE_STYLE: CSSProperties = {
  fontSize: '0.75rem',
  fontWeight: 'bold',
  letterSpacing: '0.12em',
  textTransform: 'uppercase',
  color: palette.slate600,
  lineHeight: 1.5,
};
