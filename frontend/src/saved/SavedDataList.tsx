import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import Autocomplete from '@mui/material/Autocomplete';
import Box from '@mui/material/Box';
import Card from '@mui/material/Card';
import Chip from '@mui/material/Chip';
import CircularProgress from '@mui/material/CircularProgress';
import Divider from '@mui/material/Divider';
import IconButton from '@mui/material/IconButton';
import List from '@mui/material/List';
import ListItem from '@mui/material/ListItem';
import ListItemButton from '@mui/material/ListItemButton';
import ListSubheader from '@mui/material/ListSubheader';
import TextField from '@mui/material/TextField';
import Typography from '@mui/material/Typography';
import CalendarTodayIcon from '@mui/icons-material/CalendarMonth';
import DeleteOutlineIcon from '@mui/icons-material/DeleteOutlined';
import StorageIcon from '@mui/icons-material/Storage';
import { invokeCommand } from '../bridge/hostBridge.ts';
import { palette } from '../shell/palette.ts';
import { useStockList } from '../stocks/useStockList.ts';
import { DeleteDialog } from './DeleteDialog.tsx';
import {
  codeChoices,
  codeLabel,
  dayChoices,
  formatDateLabel,
  groupEntries,
  type SavedDataEntry,
} from './savedDataGroups.ts';

export interface SavedDataListProps {
  // Opens a recording in the replay view, by its `filename`.
  onSelectData: (filename: string) => void;
}

// The recordings of the data folder, grouped by trading day, with filters by
// code and by day, deletion after a confirmation, and the way into a replay.
// The shell makes the page anew on every visit, so the list is read afresh.
export function SavedDataList({ onSelectData }: SavedDataListProps) {
  const { stocks } = useStockList();
  const [entries, setEntries] = useState<SavedDataEntry[]>([]);
  // The read starts with the page, so the page opens busy rather than empty.
  const [loading, setLoading] = useState(true);
  const [codeFilter, setCodeFilter] = useState<string | null>(null);
  const [dayFilter, setDayFilter] = useState<string | null>(null);
  const [toDelete, setToDelete] = useState<SavedDataEntry | null>(null);
  const [deleting, setDeleting] = useState(false);
  const listArea = useRef<HTMLDivElement>(null);

  const readList = useCallback(async () => {
    setLoading(true);
    try {
      const reply = await invokeCommand('list_saved_data');
      if (!Array.isArray(reply)) throw new Error(`unexpected reply: ${JSON.stringify(reply)}`);
      setEntries(reply);
    } catch (error) {
      console.error('Failed to fetch saved data:', error);
    } finally {
      setLoading(false);
    }
  }, []);

  useEffect(() => {
    // The first read of the list; its state changes come from the reply.
    // eslint-disable-next-line react-hooks/set-state-in-effect
    void readList();
  }, [readList]);

  // A later row of the securities list wins over an earlier one.
  const names = useMemo(() => new Map(stocks.map((entry) => [entry.code, entry.name])), [stocks]);
  const codes = useMemo(() => codeChoices(entries), [entries]);
  const days = useMemo(() => dayChoices(entries), [entries]);
  const groups = useMemo(
    () => groupEntries(entries, { code: codeFilter, day: dayFilter }),
    [entries, codeFilter, dayFilter],
  );
  const shown = useMemo(() => groups.reduce((sum, group) => sum + group.items.length, 0), [groups]);

  useEffect(() => {
    if (listArea.current) listArea.current.scrollTop = 0;
  }, [codeFilter, dayFilter]);

  const confirmDelete = async () => {
    if (!toDelete) return;
    setDeleting(true);
    try {
      await invokeCommand('delete_saved_data', { filename: toDelete.filename });
      await readList();
    } catch (error) {
      console.error('Failed to delete:', error);
    } finally {
      setDeleting(false);
      setToDelete(null);
    }
  };

  const labelOfCode = (code: string) => codeLabel(code, names);

  return (
    <Card sx={{ height: '100%', display: 'flex', flexDirection: 'column' }}>
      <Box sx={{ px: 2, py: 1.5 }}>
        <Typography variant="h6" component="h2">
          保存データ一覧
        </Typography>
        <Typography variant="body2" data-testid="saved-count" sx={{ color: 'text.secondary' }}>
          {shown} / {entries.length} 件
        </Typography>
      </Box>
      <Divider />
      <Box sx={{ display: 'flex', gap: 2, px: 2, pt: 2 }}>
        <Autocomplete
          sx={{ flex: 1 }}
          size="small"
          options={codes}
          value={codeFilter}
          onChange={(_event, value) => setCodeFilter(value)}
          getOptionLabel={labelOfCode}
          renderInput={(params) => (
            <TextField {...params} label="銘柄" placeholder="銘柄コードまたは銘柄名で絞り込み" />
          )}
        />
        <Autocomplete
          sx={{ flex: 1 }}
          size="small"
          options={days}
          value={dayFilter}
          onChange={(_event, value) => setDayFilter(value)}
          getOptionLabel={formatDateLabel}
          renderInput={(params) => <TextField {...params} label="日付" placeholder="日付で絞り込み" />}
        />
      </Box>
      {(codeFilter !== null || dayFilter !== null) && (
        <Box
          data-testid="active-filters"
          sx={{ display: 'flex', alignItems: 'center', flexWrap: 'wrap', gap: 1, px: 2, pt: 1.5 }}
        >
          <Typography variant="caption" sx={{ color: 'text.secondary' }}>
            フィルタ:
          </Typography>
          {codeFilter !== null && (
            <Chip size="small" color="primary" label={labelOfCode(codeFilter)} onDelete={() => setCodeFilter(null)} />
          )}
          {dayFilter !== null && (
            <Chip size="small" color="primary" label={formatDateLabel(dayFilter)} onDelete={() => setDayFilter(null)} />
          )}
          <Chip
            size="small"
            variant="outlined"
            label="すべてクリア"
            onClick={() => {
              setCodeFilter(null);
              setDayFilter(null);
            }}
          />
        </Box>
      )}
      <Box ref={listArea} data-testid="saved-list" sx={{ flexGrow: 1, minHeight: 0, overflowY: 'auto', mt: 1.5 }}>
        {shown === 0 ? (
          <Box sx={{ display: 'flex', justifyContent: 'center', alignItems: 'center', py: 6 }}>
            {loading ? (
              <CircularProgress size={24} />
            ) : (
              <Typography variant="body2" sx={{ fontStyle: 'italic', color: 'text.secondary' }}>
                該当するデータが見つかりませんでした。
              </Typography>
            )}
          </Box>
        ) : (
          <List disablePadding>
            {groups.map((group) => (
              <li key={group.date}>
                <Box component="ul" sx={{ p: 0 }}>
                  <ListSubheader
                    data-testid="day-header"
                    sx={{
                      display: 'flex',
                      alignItems: 'center',
                      gap: 1,
                      bgcolor: palette.navy,
                      borderBottom: '1px solid rgba(148,163,184,0.09)',
                      lineHeight: '40px',
                    }}
                  >
                    <CalendarTodayIcon sx={{ fontSize: 16, color: 'primary.main' }} />
                    <Typography component="span" sx={{ fontWeight: 'bold', color: 'primary.main', flexGrow: 1 }}>
                      {group.dateLabel}
                    </Typography>
                    <Chip size="small" variant="outlined" label={`${group.items.length} 銘柄`} />
                  </ListSubheader>
                  {group.items.map((entry) => (
                    <ListItem
                      key={entry.id}
                      disablePadding
                      secondaryAction={
                        <IconButton
                          edge="end"
                          size="small"
                          color="error"
                          aria-label="削除"
                          onClick={(event) => {
                            event.stopPropagation();
                            setToDelete(entry);
                          }}
                        >
                          <DeleteOutlineIcon fontSize="small" />
                        </IconButton>
                      }
                    >
                      <ListItemButton onClick={() => onSelectData(entry.filename)} sx={{ gap: 2, pr: 7 }}>
                        <Typography sx={{ fontWeight: 'bold', minWidth: 60 }}>{entry.stock_name}</Typography>
                        <Typography variant="body2" noWrap sx={{ flexGrow: 1, minWidth: 0, color: 'text.secondary' }}>
                          {names.get(entry.stock_name) ?? entry.stock_name}
                        </Typography>
                        <Box sx={{ display: 'flex', alignItems: 'center', gap: 0.5, color: 'text.secondary' }}>
                          <StorageIcon sx={{ fontSize: 14 }} />
                          <Typography variant="caption" sx={{ fontFamily: 'monospace' }}>
                            {entry.size}
                          </Typography>
                        </Box>
                      </ListItemButton>
                    </ListItem>
                  ))}
                </Box>
              </li>
            ))}
          </List>
        )}
      </Box>
      <DeleteDialog
        entry={toDelete}
        codeLabel={toDelete ? labelOfCode(toDelete.stock_name) : ''}
        deleting={deleting}
        onCancel={() => setToDelete(null)}
        onConfirm={() => void confirmDelete()}
      />
    </Card>
  );
}
