// The small upper-case title of the market cards.
export const cardTitleSx = {
  fontSize: '0.75rem',
  fontWeight: 'bold',
  letterSpacing: '0.12em',
  textTransform: 'uppercase',
  color: '#475569',
} as const;
