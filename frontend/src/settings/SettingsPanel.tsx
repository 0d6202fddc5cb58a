import { useEffect, useState } from 'react';
import Alert from '@mui/material/Alert';
import Box from '@mui/material/Box';
import Button from '@mui/material/Button';
import Card from '@mui/material/Card';
import Dialog from '@mui/material/Dialog';
import DialogActions from '@mui/material/DialogActions';
import DialogContent from '@mui/material/DialogContent';
import DialogTitle from '@mui/material/DialogTitle';
import Divider from '@mui/material/Divider';
import IconButton from '@mui/material/IconButton';
import TextField from '@mui/material/TextField';
import Typography from '@mui/material/Typography';
import FolderOpenIcon from '@mui/icons-material/FolderOpen';
import { getVersion, openFolderDialog, takeStoreNotice } from '../bridge/hostPlugins.ts';
import { EULA_TITLE } from '../eula/eulaContent.ts';
import { EULA_CONTENT_SX, EulaText } from '../eula/EulaText.tsx';
import { palette } from '../shell/palette.ts';
import { defaultDataDir, HOME_RELATIVE_DATA_DIR, readDataDir, writeDataDir } from './dataDir.ts';
import { UPDATE_CHECK } from './updateSite.ts';

const MESSAGE_CLEAR_MS = 3000;

const captionSx = { fontWeight: 'bold', color: palette.slate400 } as const;

// Where new versions come from: this program's own check at start, or, in a
// build without an update endpoint, the package it was installed from.
const UPDATES_CHECKED_AT_START = '起動時に新しいバージョンを確認します';
const UPDATES_BY_PACKAGE = 'アップデートはパッケージで配布されます';

// The settings page: the data folder, the application version, the terms.
export function SettingsPanel() {
  const [folderText, setFolderText] = useState('');
  const [savedFolder, setSavedFolder] = useState('');
  const [message, setMessage] = useState('');
  const [loading, setLoading] = useState(true);
  const [version, setVersion] = useState('');
  const [termsOpen, setTermsOpen] = useState(false);
  const [defaultFolder, setDefaultFolder] = useState(HOME_RELATIVE_DATA_DIR);

  useEffect(() => {
    let active = true;
    getVersion()
      .then((text) => {
        if (active) setVersion(text);
      })
      .catch((error: unknown) => console.error('Failed to get version:', error));

    (async () => {
      const fallback = await defaultDataDir();
      let folder: string;
      let failure = '';
      try {
        folder = await readDataDir(fallback);
      } catch (error) {
        folder = fallback;
        failure = `設定の読み込みに失敗: ${String(error)}`;
      }
      if (!active) return;
      // A settings file that could not be read was set aside and the store
      // started empty: said here, once.
      const notice = takeStoreNotice();
      if (!failure && notice !== undefined) failure = `設定の読み込みに失敗: ${notice}`;
      setDefaultFolder(fallback);
      setFolderText(folder);
      setSavedFolder(folder);
      if (failure) setMessage(failure);
      setLoading(false);
    })();
    return () => {
      active = false;
    };
  }, []);

  const pickFolder = async () => {
    try {
      const chosen = await openFolderDialog(folderText || undefined);
      if (typeof chosen === 'string') setFolderText(chosen);
    } catch (error) {
      console.error('Failed to open folder dialog:', error);
    }
  };

  const save = async () => {
    const folder = folderText;
    try {
      await writeDataDir(folder);
      setSavedFolder(folder);
      setMessage('設定を保存しました');
      // Clears whatever message is shown by then.
      setTimeout(() => setMessage(''), MESSAGE_CLEAR_MS);
    } catch (error) {
      setMessage(`設定の保存に失敗: ${String(error)}`);
    }
  };

  const changed = folderText !== savedFolder;

  return (
    <Card sx={{ height: '100%', display: 'flex', flexDirection: 'column' }}>
      <Box sx={{ px: 2, py: 1.5 }}>
        <Typography variant="h6" component="h2">
          設定
        </Typography>
      </Box>
      <Divider />
      <Box sx={{ flexGrow: 1, overflowY: 'auto', p: 2, display: 'flex', flexDirection: 'column', gap: 3 }}>
        <Box>
          <Typography variant="overline" component="div" sx={captionSx}>
            保存ディレクトリ
          </Typography>
          <Box sx={{ display: 'flex', alignItems: 'center', gap: 1, mt: 1 }}>
            <IconButton
              size="small"
              color="primary"
              aria-label="フォルダを選択"
              disabled={loading}
              onClick={() => void pickFolder()}
            >
              <FolderOpenIcon />
            </IconButton>
            <TextField
              size="small"
              fullWidth
              value={folderText}
              placeholder={defaultFolder}
              disabled={loading}
              onChange={(event) => setFolderText(event.target.value)}
              slotProps={{ htmlInput: { 'aria-label': '保存ディレクトリ' } }}
            />
          </Box>
          <Typography variant="caption" component="div" sx={{ mt: 1, color: 'text.secondary' }}>
            録画データが保存されるディレクトリを指定します
          </Typography>
        </Box>
        {message && <Alert severity={message.includes('失敗') ? 'error' : 'success'}>{message}</Alert>}
        <Box>
          <Divider />
          <Box sx={{ pt: 2 }}>
            <Typography variant="overline" component="div" sx={captionSx}>
              アプリ情報
            </Typography>
            <Box sx={{ display: 'flex', justifyContent: 'space-between' }}>
              <Typography variant="body2">バージョン</Typography>
              <Typography variant="body2" sx={{ fontWeight: 'bold' }} data-testid="app-version">
                {version || '読み込み中...'}
              </Typography>
            </Box>
            <Typography variant="caption" component="div" sx={{ mt: 1, color: 'text.secondary' }}>
              {UPDATE_CHECK ? UPDATES_CHECKED_AT_START : UPDATES_BY_PACKAGE}
            </Typography>
          </Box>
        </Box>
        <Box>
          <Divider />
          <Box sx={{ pt: 2 }}>
            <Typography variant="overline" component="div" sx={captionSx}>
              利用規約
            </Typography>
            <Button size="small" variant="outlined" sx={{ mt: 1 }} onClick={() => setTermsOpen(true)}>
              利用規約および免責事項を確認する
            </Button>
          </Box>
        </Box>
      </Box>
      <Box sx={{ p: 2 }}>
        <Button fullWidth variant="contained" disabled={!changed || loading} onClick={() => void save()}>
          設定を保存
        </Button>
      </Box>
      <Dialog open={termsOpen} onClose={() => setTermsOpen(false)} maxWidth="md" fullWidth scroll="paper">
        <DialogTitle sx={{ fontWeight: 700 }}>{EULA_TITLE}</DialogTitle>
        <DialogContent dividers sx={EULA_CONTENT_SX}>
          <EulaText />
        </DialogContent>
        <DialogActions>
          <Button variant="contained" onClick={() => setTermsOpen(false)}>
            閉じる
          </Button>
        </DialogActions>
      </Dialog>
    </Card>
  );
}
