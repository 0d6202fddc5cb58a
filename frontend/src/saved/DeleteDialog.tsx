import { useState } from 'react';
import Box from '@mui/material/Box';
import Button from '@mui/material/Button';
import Dialog from '@mui/material/Dialog';
import DialogActions from '@mui/material/DialogActions';
import DialogContent from '@mui/material/DialogContent';
import DialogContentText from '@mui/material/DialogContentText';
import DialogTitle from '@mui/material/DialogTitle';
import Typography from '@mui/material/Typography';
import type { SavedDataEntry } from './savedDataGroups.ts';

export interface DeleteDialogProps {
  // The recording to delete; the dialog is open while there is one.
  entry: SavedDataEntry | null;
  codeLabel: string;
  deleting: boolean;
  onCancel: () => void;
  onConfirm: () => void;
}

// Asks before a recording is deleted. Dismissing it (beside it or Escape)
// works also while the deletion runs.
export function DeleteDialog({ entry, codeLabel, deleting, onCancel, onConfirm }: DeleteDialogProps) {
  // Keeps the text while the dialog fades out after the entry is gone.
  const [shown, setShown] = useState({ filename: '', codeLabel: '' });
  if (entry && (entry.filename !== shown.filename || codeLabel !== shown.codeLabel)) {
    setShown({ filename: entry.filename, codeLabel });
  }

  return (
    <Dialog open={entry !== null} onClose={onCancel}>
      <DialogTitle>データの削除</DialogTitle>
      <DialogContent>
        <DialogContentText component="div">
          <Box component="span" sx={{ fontWeight: 'bold' }}>
            {shown.codeLabel}
          </Box>
          {' のデータを削除しますか？'}
          <br />
          <Typography variant="caption" sx={{ color: 'text.secondary' }}>
            ファイル: {shown.filename}
          </Typography>
        </DialogContentText>
      </DialogContent>
      <DialogActions>
        <Button onClick={onCancel} disabled={deleting}>
          キャンセル
        </Button>
        <Button color="error" onClick={onConfirm} disabled={deleting}>
          {deleting ? '削除中...' : '削除'}
        </Button>
      </DialogActions>
    </Dialog>
  );
}
