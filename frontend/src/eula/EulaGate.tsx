import { useEffect, useState, type ReactNode } from 'react';
import Box from '@mui/material/Box';
import Button from '@mui/material/Button';
import Checkbox from '@mui/material/Checkbox';
import CircularProgress from '@mui/material/CircularProgress';
import Dialog from '@mui/material/Dialog';
import DialogActions from '@mui/material/DialogActions';
import DialogContent from '@mui/material/DialogContent';
import DialogTitle from '@mui/material/DialogTitle';
import FormControlLabel from '@mui/material/FormControlLabel';
import { EULA_TITLE } from './eulaContent.ts';
import { EULA_CONTENT_SX, EulaText } from './EulaText.tsx';
import { acceptTerms, declineTerms, initialEulaStatus, readEulaStatus, type EulaStatus } from './eulaStatus.ts';

// Shows its children only once the current terms are accepted.
export function EulaGate({ children }: { children: ReactNode }) {
  const [status, setStatus] = useState<EulaStatus>(initialEulaStatus);
  const [consent, setConsent] = useState(false);
  const [busy, setBusy] = useState(false);

  useEffect(() => {
    if (initialEulaStatus() !== 'loading') return;
    let active = true;
    readEulaStatus().then((next) => {
      if (active) setStatus(next);
    });
    return () => {
      active = false;
    };
  }, []);

  if (status === 'accepted') return <>{children}</>;

  if (status === 'loading') {
    return (
      <Box sx={{ height: '100vh', display: 'flex', alignItems: 'center', justifyContent: 'center' }}>
        <CircularProgress />
      </Box>
    );
  }

  const accept = async () => {
    setBusy(true);
    await acceptTerms();
    setStatus('accepted');
  };

  // No onClose: Escape and a click beside the dialog do nothing.
  return (
    <Dialog open maxWidth="md" fullWidth scroll="paper">
      <DialogTitle sx={{ fontWeight: 700 }}>{EULA_TITLE}</DialogTitle>
      <DialogContent dividers sx={EULA_CONTENT_SX}>
        <EulaText />
      </DialogContent>
      <DialogActions disableSpacing sx={{ flexDirection: 'column', alignItems: 'stretch', gap: 1, px: 3, py: 2 }}>
        <FormControlLabel
          control={<Checkbox checked={consent} onChange={(event) => setConsent(event.target.checked)} />}
          label="上記の利用規約および免責事項を読み、自己責任の下で利用することに同意します"
        />
        <Box sx={{ display: 'flex', justifyContent: 'flex-end', gap: 1 }}>
          <Button color="inherit" disabled={busy} onClick={() => void declineTerms()}>
            終了する
          </Button>
          <Button variant="contained" disabled={!consent || busy} onClick={() => void accept()}>
            同意して利用を開始する
          </Button>
        </Box>
      </DialogActions>
    </Dialog>
  );
}
