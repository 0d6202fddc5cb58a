// Every colour of the front end, by a plain name. The theme and the pages
// take their colours from here; the hue names follow the usual scale where a
// hue has several shades (lower numbers lighter).
export const palette = {
  white: '#ffffff',

  // The dark ground: page, cards and dialogs, the replay timeline's tracks.
  night: '#060b18',
  navy: '#0d1526',
  timelineBand: '#0b1220',
  timelineGap: '#070b14',

  sky300: '#7dd3fc',
  sky400: '#38bdf8',
  sky500: '#0ea5e9',
  sky600: '#0284c7',
  markerBlue: '#4dabf7',

  green300: '#6ee7b7',
  green400: '#34d399',
  green500: '#10b981',
  green950: '#022c22',

  rose300: '#fda4af',
  rose400: '#fb7185',
  rose500: '#f43f5e',

  amber400: '#fbbf24',
  amber500: '#f59e0b',

  slate100: '#f1f5f9',
  slate200: '#e2e8f0',
  slate300: '#cbd5e1',
  slate400: '#94a3b8',
  slate500: '#64748b',
  slate600: '#475569',
  slate700: '#334155',
  slate800: '#1e293b',
  // The theme's secondary text, also the dimmed text of disabled buttons.
  mutedText: '#8892a4',

  // The light box of the error screen.
  lightGrey: '#f5f5f5',
} as const;
