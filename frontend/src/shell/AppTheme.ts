import { createTheme } from '@mui/material/styles';
import { palette } from './palette.ts';

// The dark theme every page inherits.
export const AppTheme = createTheme({
  palette: {
    mode: 'dark',
    primary: { main: palette.sky400, light: palette.sky300, dark: palette.sky500, contrastText: palette.white },
    success: {
      main: palette.green400,
      dark: palette.green500,
      light: palette.green300,
      contrastText: palette.green950,
    },
    error: { main: palette.rose400, dark: palette.rose500, light: palette.rose300 },
    warning: { main: palette.amber400, dark: palette.amber500 },
    background: { default: palette.night, paper: palette.navy },
    text: { primary: palette.slate300, secondary: palette.mutedText },
    divider: 'rgba(148,163,184,0.09)',
    action: {
      hover: 'rgba(148,163,184,0.06)',
      selected: 'rgba(56,189,248,0.1)',
      focus: 'rgba(56,189,248,0.15)',
      disabled: 'rgba(148,163,184,0.2)',
      disabledBackground: 'rgba(148,163,184,0.04)',
    },
  },
  shape: { borderRadius: 6 },
  components: {
    MuiCssBaseline: {
      styleOverrides: { body: { backgroundColor: palette.night } },
    },
    MuiButton: {
      styleOverrides: {
        root: {
          textTransform: 'none',
          fontWeight: 600,
          letterSpacing: '0.01em',
          variants: [
            {
              props: { variant: 'contained', color: 'primary' },
              style: {
                background: `linear-gradient(135deg, ${palette.sky500} 0%, ${palette.sky400} 100%)`,
                boxShadow: '0 2px 8px rgba(14,165,233,0.25)',
                '&:hover': {
                  background: `linear-gradient(135deg, ${palette.sky600} 0%, ${palette.sky500} 100%)`,
                  boxShadow: '0 4px 14px rgba(14,165,233,0.35)',
                },
                '&.Mui-disabled': {
                  background: 'rgba(148,163,184,0.08)',
                  color: palette.mutedText,
                  boxShadow: 'none',
                },
              },
            },
          ],
        },
      },
    },
    MuiCard: {
      styleOverrides: {
        root: {
          backgroundImage: 'none',
          backgroundColor: palette.navy,
          border: '1px solid rgba(148,163,184,0.09)',
          boxShadow: '0 4px 20px rgba(0,0,0,0.45)',
        },
      },
    },
    MuiChip: {
      styleOverrides: { root: { borderRadius: '4px', fontWeight: 600 } },
    },
    MuiOutlinedInput: {
      styleOverrides: {
        root: {
          '& .MuiOutlinedInput-notchedOutline': { borderColor: 'rgba(148,163,184,0.15)' },
          '&:hover .MuiOutlinedInput-notchedOutline': { borderColor: 'rgba(148,163,184,0.3)' },
          '&.Mui-focused .MuiOutlinedInput-notchedOutline': { borderColor: palette.sky400 },
        },
      },
    },
    MuiAlert: {
      styleOverrides: { root: { borderRadius: '6px' } },
    },
    MuiDialog: {
      styleOverrides: {
        paper: {
          backgroundImage: 'none',
          backgroundColor: palette.navy,
          border: '1px solid rgba(148,163,184,0.15)',
        },
      },
    },
    MuiToggleButton: {
      styleOverrides: {
        root: {
          textTransform: 'none',
          '&.Mui-selected': {
            backgroundColor: 'rgba(56,189,248,0.15)',
            color: palette.sky400,
            '&:hover': { backgroundColor: 'rgba(56,189,248,0.2)' },
          },
        },
      },
    },
  },
});
