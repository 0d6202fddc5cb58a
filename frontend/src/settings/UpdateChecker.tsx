import { useEffect, useState, type ReactNode } from 'react';
import Box from '@mui/material/Box';
import Button from '@mui/material/Button';
import CircularProgress from '@mui/material/CircularProgress';
import Dialog from '@mui/material/Dialog';
import DialogActions from '@mui/material/DialogActions';
import DialogContent from '@mui/material/DialogContent';
import DialogTitle from '@mui/material/DialogTitle';
import Typography from '@mui/material/Typography';
import { downloadAndInstall, relaunch, type UpdateInfo } from '../bridge/hostPlugins.ts';
import { ReleaseNotes } from './ReleaseNotes.tsx';
import { installFailedText, restartFailedText, runUpdateCheck, type UpdateStatus } from './updateCheck.ts';
import { UPDATE_CHECK } from './updateSite.ts';

// Asks once per start of the front end for a newer release and the oldest
// supported version, and offers or requires the update. A build without an
// update endpoint asks nothing and shows nothing.
export function UpdateChecker() {
  const [update, setUpdate] = useState<UpdateInfo | null>(null);
  const [status, setStatus] = useState<UpdateStatus>('idle');
  const [message, setMessage] = useState<string | null>(null);
  const [mandatory, setMandatory] = useState(false);

  useEffect(() => {
    if (!UPDATE_CHECK) return;
    let active = true;
    // The view starts idle; the check, once per start, shows itself from here.
    // eslint-disable-next-line react-hooks/set-state-in-effect
    setStatus('checking');
    runUpdateCheck().then((outcome) => {
      if (!active) return;
      setUpdate(outcome.update);
      setMandatory(outcome.mandatory);
      setMessage(outcome.message);
      setStatus(outcome.status);
    });
    return () => {
      active = false;
    };
  }, []);

  const install = async () => {
    if (!update) return;
    setStatus('downloading');
    let received = 0;
    let total = 0;
    try {
      await downloadAndInstall(update, (event) => {
        switch (event.event) {
          case 'Started':
            total = event.data.contentLength ?? 0;
            console.log(`started downloading ${total} bytes`);
            break;
          case 'Progress':
            received += event.data.chunkLength;
            console.log(`downloaded ${received} from ${total}`);
            break;
          case 'Finished':
            console.log('download finished');
            break;
        }
      });
      console.log('update installed');
    } catch (error) {
      console.error('Failed to download and install update:', error);
      setMessage(installFailedText(error));
      setStatus('error');
      return;
    }
    // The host ends this version only once the new one has started; when it
    // does not start, the update is undone and this version goes on.
    try {
      await relaunch();
    } catch (error) {
      console.error('Failed to download and install update:', error);
      setMessage(restartFailedText(error));
      setStatus('error');
    }
  };

  if (status === 'idle') return null;

  const dismissable = status === 'error' || ((status === 'checking' || status === 'available') && !mandatory);
  const close = () => {
    if (dismissable) setStatus('idle');
  };

  let title: string;
  let content: ReactNode;
  let actions: ReactNode = null;
  switch (status) {
    case 'checking':
      title = 'アップデートの確認中';
      content = (
        <Box sx={{ display: 'flex', alignItems: 'center', gap: 2 }}>
          <CircularProgress size={24} />
          <Typography>最新バージョンを確認しています...</Typography>
        </Box>
      );
      break;
    case 'available':
      if (mandatory) {
        title = 'アップデートが必要です';
        content = (
          <>
            <Typography>
              現在のバージョンはサポートが終了しています。新しいバージョン <b>{update?.version}</b>{' '}
              へのアップデートが必要です。
            </Typography>
            <ReleaseNotes body={update?.body} />
          </>
        );
        actions = (
          <Button variant="contained" color="error" autoFocus onClick={() => void install()}>
            アップデートして再起動
          </Button>
        );
      } else {
        title = 'アップデートがあります';
        content = (
          <>
            <Typography>
              新しいバージョン <b>{update?.version}</b> が利用可能です。
            </Typography>
            <ReleaseNotes body={update?.body} />
          </>
        );
        actions = (
          <>
            <Button color="inherit" onClick={() => setStatus('idle')}>
              後で
            </Button>
            <Button variant="contained" color="primary" autoFocus onClick={() => void install()}>
              アップデートして再起動
            </Button>
          </>
        );
      }
      break;
    case 'downloading':
      title = 'アップデート中';
      content = (
        <Box sx={{ display: 'flex', flexDirection: 'column', alignItems: 'center', gap: 2, py: 2 }}>
          <CircularProgress />
          <Typography>アップデートをダウンロード・インストールしています...</Typography>
        </Box>
      );
      break;
    case 'error':
      title = 'アップデートエラー';
      content = <Typography color="error">{message}</Typography>;
      actions = (
        <Button color="primary" onClick={() => setStatus('idle')}>
          閉じる
        </Button>
      );
      break;
  }

  return (
    <Dialog open onClose={close}>
      <DialogTitle>{title}</DialogTitle>
      <DialogContent>{content}</DialogContent>
      {actions && <DialogActions>{actions}</DialogActions>}
    </Dialog>
  );
}
