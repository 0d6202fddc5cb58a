import { createTheme } from '@mui/material/styles';

// The dark theme every page inherits.
export const AppTheme = createTheme({
  palette: {
    mode: 'dark',
    primary: { main: '#38bdf8', light: '#7dd3fc', dark: '#0ea5e9', contrastText: '#ffffff' },
    success: { main: '#34d399', dark: '#10b981', light: '#6ee7b7', contrastText: '#022c22' },
    error: { main: '#fb7185', dark: '#f43f5e', light: '#fda4af' },
    warning: { main: '#fbbf24', dark: '#f59e0b' },
    background: { default: '#060b18', paper: '#0d1526' },
    text: { primary: '#cbd5e1', secondary: '#8892a4' },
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
      styleOverrides: { body: { backgroundColor: '#060b18' } },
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
                background: 'linear-gradient(135deg, #0ea5e9 0%, #38bdf8 100%)',
                boxShadow: '0 2px 8px rgba(14,165,233,0.25)',
                '&:hover': {
                  background: 'linear-gradient(135deg, #0284c7 0%, #0ea5e9 100%)',
                  boxShadow: '0 4px 14px rgba(14,165,233,0.35)',
                },
                '&.Mui-disabled': {
                  background: 'rgba(148,163,184,0.08)',
                  color: '#8892a4',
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
          backgroundColor: '#0d1526',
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
          '&.Mui-focused .MuiOutlinedInput-notchedOutline': { borderColor: '#38bdf8' },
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
          backgroundColor: '#0d1526',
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
            color: '#38bdf8',
            '&:hover': { backgroundColor: 'rgba(56,189,248,0.2)' },
          },
        },
      },
    },
  },
});
