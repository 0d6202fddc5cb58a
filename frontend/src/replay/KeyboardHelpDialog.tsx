import { memo } from 'react';
import Dialog from '@mui/material/Dialog';
import DialogContent from '@mui/material/DialogContent';
import DialogTitle from '@mui/material/DialogTitle';
import Table from '@mui/material/Table';
import TableBody from '@mui/material/TableBody';
import TableCell from '@mui/material/TableCell';
import TableRow from '@mui/material/TableRow';
import { KEYBOARD_SHORTCUTS } from './playbackClock.ts';
import { palette } from '../shell/palette.ts';

// Drawn again only when it opens or closes, not at every step of the clock.
export const KeyboardHelpDialog = memo(function KeyboardHelpDialog({
  open,
  onClose,
}: {
  open: boolean;
  onClose: () => void;
}) {
  return (
    <Dialog open={open} onClose={onClose} maxWidth="xs" fullWidth>
      <DialogTitle>キーボードショートカット</DialogTitle>
      <DialogContent>
        <Table size="small">
          <TableBody>
            {KEYBOARD_SHORTCUTS.map(({ keys, description }) => (
              <TableRow key={keys}>
                <TableCell sx={{ fontFamily: 'monospace', color: palette.sky400, whiteSpace: 'nowrap' }}>
                  {keys}
                </TableCell>
                <TableCell sx={{ color: palette.mutedText }}>{description}</TableCell>
              </TableRow>
            ))}
          </TableBody>
        </Table>
      </DialogContent>
    </Dialog>
  );
});
