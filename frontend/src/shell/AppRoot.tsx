import CssBaseline from '@mui/material/CssBaseline';
import { ThemeProvider } from '@mui/material/styles';
import { EulaGate } from '../eula/EulaGate.tsx';
import { UpdateChecker } from '../settings/UpdateChecker.tsx';
import { AppShell } from './AppShell.tsx';
import { AppTheme } from './AppTheme.ts';

// Nothing below the gate, not even the update check, exists before the terms
// are accepted.
export function AppRoot() {
  return (
    <ThemeProvider theme={AppTheme}>
      <CssBaseline />
      <EulaGate>
        <UpdateChecker />
        <AppShell />
      </EulaGate>
    </ThemeProvider>
  );
}
