import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import Alert from '@mui/material/Alert';
import Box from '@mui/material/Box';
import Button from '@mui/material/Button';
import Card from '@mui/material/Card';
import Divider from '@mui/material/Divider';
import Typography from '@mui/material/Typography';
import { normalizeError } from '../bridge/hostBridge.ts';
import { useDataSource } from '../source/useDataSource.ts';
import { firstNameByCode } from '../stocks/stockList.ts';
import { useStockList } from '../stocks/useStockList.ts';
import {
  autoStopDelay,
  connectFailedMessage,
  displayNameOf,
  formatElapsed,
  messageSeverity,
  MSG_CONNECTING,
  MSG_DISCONNECTING,
  MSG_RECORDING_AUTO_STOPPED,
  MSG_RECORDING_STARTED,
  MSG_RECORDING_STOPPED,
  MSG_RESTORE_DONE,
  MSG_RESTORE_UNREGISTERING,
  registerFailedMessage,
  RESTORE_MESSAGE_CLEAR_MS,
  restoreFailedMessage,
  restoreRegisteringMessage,
  sortForRegistration,
  startFailedMessage,
  stopFailedMessage,
} from './collectionText.ts';
import { createSymbolsSaver, readRegisteredSymbols } from './registeredSymbols.ts';
import { StockSearchField } from './StockSearchField.tsx';
import { SymbolGrid, type SymbolRow } from './SymbolGrid.tsx';

const UNKNOWN_NAME = 'Unknown';
const GREEN = '#34d399';
const ROSE = '#fb7185';

const captionSx = { fontWeight: 'bold', color: '#94a3b8', display: 'block', mb: 1 } as const;

const dotSx = (size: number, color: string, animation: string) =>
  ({
    width: size,
    height: size,
    borderRadius: '50%',
    bgcolor: color,
    flexShrink: 0,
    animation,
  }) as const;

// The page that drives the recorder service: connect, keep the code list,
// start and stop recording. The shell keeps it alive for the whole run, so
// its connection flag, clock and timers last as long as the page.
export function DataCollectionPanel() {
  const source = useDataSource();
  const { connected, loading, descriptor } = source;
  const { stocks } = useStockList();
  const [message, setMessage] = useState('');
  const [symbols, setSymbols] = useState<string[]>([]);
  const [isRecording, setIsRecording] = useState(false);
  const [elapsed, setElapsed] = useState(0);
  const [saveSymbols] = useState(createSymbolsSaver);
  // The list and the recording flag as they stand now, for steps that run
  // after an await (each change applies to the list of its moment).
  const symbolsRef = useRef<string[]>([]);
  const recordingRef = useRef(false);

  const changeSymbols = useCallback(
    (change: (list: string[]) => string[]) => {
      const next = change(symbolsRef.current);
      if (next === symbolsRef.current) return;
      symbolsRef.current = next;
      setSymbols(next);
      void saveSymbols(next);
    },
    [saveSymbols],
  );

  const setRecording = useCallback((recording: boolean) => {
    recordingRef.current = recording;
    setIsRecording(recording);
  }, []);

  useEffect(() => {
    let active = true;
    readRegisteredSymbols().then(
      (stored) => {
        if (!active) return;
        symbolsRef.current = stored;
        setSymbols(stored);
      },
      (error: unknown) => console.error('Failed to load settings:', error),
    );
    return () => {
      active = false;
    };
  }, []);

  const names = useMemo(() => firstNameByCode(stocks), [stocks]);
  const rows = useMemo<SymbolRow[]>(
    () => symbols.map((code) => ({ code, name: names.get(code) ?? UNKNOWN_NAME })),
    [symbols, names],
  );
  const displayName = displayNameOf(descriptor);

  // The service drops whatever it holds and gets the saved list in one request.
  const restore = async () => {
    setMessage(MSG_RESTORE_UNREGISTERING);
    try {
      await source.unregisterAllStocks();
      const sorted = sortForRegistration(symbolsRef.current);
      if (sorted.length > 0) {
        setMessage(restoreRegisteringMessage(sorted.length));
        await source.registerStocks(sorted);
      }
      setMessage(MSG_RESTORE_DONE);
      // Never cancelled: it clears whatever message shows when it fires.
      setTimeout(() => setMessage(''), RESTORE_MESSAGE_CLEAR_MS);
    } catch (error) {
      setMessage(restoreFailedMessage(normalizeError(error).message));
    }
  };

  const handleConnect = async () => {
    const texts = descriptor;
    setMessage(MSG_CONNECTING);
    try {
      await source.connect();
    } catch (error) {
      setMessage(connectFailedMessage(normalizeError(error), texts));
      return;
    }
    // A connect made while recording finds the service as the page left it
    // (still recording its codes): nothing to restore, nothing under way.
    if (recordingRef.current) setMessage('');
    else await restore();
  };

  const handleDisconnect = async () => {
    setMessage(MSG_DISCONNECTING);
    // While recording, the service keeps its registrations, so the recording
    // goes on with its codes after the page lets go.
    if (!recordingRef.current) {
      try {
        await source.unregisterAllStocks();
      } catch (error) {
        console.error('Failed to unregister all stocks on disconnect:', error);
      }
    }
    source.disconnect();
    setMessage('');
  };

  const handleAdd = async (code: string) => {
    if (code === '' || symbolsRef.current.includes(code)) return;
    if (!connected || loading) {
      // A connect or a registration is under way: the next whole-list
      // registration brings the code to the service.
      changeSymbols((list) => [...list, code]);
      return;
    }
    try {
      const reply = await source.registerStocks([...symbolsRef.current, code]);
      setMessage(reply);
      changeSymbols((list) => (list.includes(code) ? list : [...list, code]));
    } catch (error) {
      setMessage(registerFailedMessage(code, normalizeError(error), descriptor));
    }
  };

  const { unregisterStock, stopRecording } = source;
  const handleRemove = useCallback(
    (code: string) => {
      changeSymbols((list) => list.filter((listed) => listed !== code));
      void unregisterStock(code);
    },
    [changeSymbols, unregisterStock],
  );

  const handleStart = async () => {
    if (symbolsRef.current.length === 0) return;
    try {
      await source.startRecording(symbolsRef.current.length);
      setRecording(true);
      setMessage(MSG_RECORDING_STARTED);
    } catch (error) {
      setMessage(startFailedMessage(normalizeError(error).message));
    }
  };

  // A failed stop still ends the page's recording state.
  const stop = useCallback(
    async (stoppedMessage: string) => {
      try {
        await stopRecording();
        setRecording(false);
        setMessage(stoppedMessage);
      } catch (error) {
        console.error('Error stopping recording:', error);
        setRecording(false);
        setMessage(stopFailedMessage(normalizeError(error).message));
      }
    },
    [stopRecording, setRecording],
  );

  // The recording clock: whole seconds since the page saw the start.
  useEffect(() => {
    if (!isRecording) return;
    const startedAt = Date.now();
    setElapsed(0);
    const timer = setInterval(() => setElapsed(Math.floor((Date.now() - startedAt) / 1000)), 1000);
    return () => {
      clearInterval(timer);
      setElapsed(0);
    };
  }, [isRecording]);

  // The trading day ends at 15:30; a recording started before 15:31 is
  // stopped then. Leaving the recording state disarms it.
  useEffect(() => {
    if (!isRecording) return;
    const delay = autoStopDelay(new Date());
    if (delay === null) return;
    const timer = setTimeout(() => void stop(MSG_RECORDING_AUTO_STOPPED), delay);
    return () => clearTimeout(timer);
  }, [isRecording, stop]);

  return (
    <Card sx={{ height: '100%', display: 'flex', flexDirection: 'column' }}>
      <Box sx={{ px: 2, py: 1.5 }}>
        <Typography variant="h6" component="h2">
          データ収集設定
        </Typography>
      </Box>
      <Divider />
      <Box sx={{ flexGrow: 1, overflowY: 'auto', p: 2, display: 'flex', flexDirection: 'column', gap: 2 }}>
        <Box>
          <Typography variant="caption" sx={captionSx}>
            {displayName}接続
          </Typography>
          {connected ? (
            <Box
              data-testid="connection-bar"
              sx={{
                display: 'flex',
                alignItems: 'center',
                gap: 1.5,
                px: 1.5,
                py: 1,
                borderRadius: '6px',
                bgcolor: 'rgba(52,211,153,0.06)',
                border: '1px solid rgba(52,211,153,0.18)',
              }}
            >
              <Box
                data-testid="connected-dot"
                sx={{ ...dotSx(8, GREEN, 'conn-pulse 2.2s ease-in-out infinite'), boxShadow: `0 0 6px ${GREEN}` }}
              />
              <Typography variant="body2" sx={{ color: GREEN, fontWeight: 600, flexGrow: 1 }}>
                {displayName}接続中
              </Typography>
              <Button
                size="small"
                variant="outlined"
                onClick={() => void handleDisconnect()}
                sx={{
                  color: ROSE,
                  borderColor: 'rgba(251,113,133,0.3)',
                  '&:hover': { borderColor: ROSE, bgcolor: 'rgba(251,113,133,0.06)' },
                }}
              >
                切断
              </Button>
            </Box>
          ) : (
            <Button fullWidth variant="contained" disabled={loading} onClick={() => void handleConnect()}>
              {loading ? '接続中...' : '接続'}
            </Button>
          )}
        </Box>

        {message && <Alert severity={messageSeverity(message)}>{message}</Alert>}

        {connected && (
          <Box sx={{ display: 'flex', flexDirection: 'column', gap: 1.5, flexGrow: 1 }}>
            <Typography variant="caption" sx={{ ...captionSx, mb: 0 }}>
              録画対象
            </Typography>
            <StockSearchField stocks={stocks} disabled={isRecording} onAdd={(code) => void handleAdd(code)} />
            <SymbolGrid rows={rows} removeDisabled={isRecording} onRemove={handleRemove} />
            {isRecording && (
              <Box data-testid="recording-status" sx={{ display: 'flex', alignItems: 'center', gap: 1 }}>
                <Box
                  sx={{ ...dotSx(7, ROSE, 'dot-blink 1s ease-in-out infinite'), boxShadow: `0 0 6px ${ROSE}` }}
                />
                <Typography
                  variant="caption"
                  sx={{ color: ROSE, fontWeight: 'bold', letterSpacing: '0.08em', flexGrow: 1 }}
                >
                  REC
                </Typography>
                <Typography
                  variant="body2"
                  data-testid="elapsed"
                  sx={{
                    fontFamily: '"Cascadia Code", Consolas, monospace',
                    fontVariantNumeric: 'tabular-nums',
                    color: '#64748b',
                  }}
                >
                  {formatElapsed(elapsed)}
                </Typography>
              </Box>
            )}
            <RecordButton
              recording={isRecording}
              disabled={!isRecording && symbols.length === 0}
              onClick={() => void (isRecording ? stop(MSG_RECORDING_STOPPED) : handleStart())}
            />
          </Box>
        )}
      </Box>
    </Card>
  );
}

function RecordButton({
  recording,
  disabled,
  onClick,
}: {
  recording: boolean;
  disabled: boolean;
  onClick: () => void;
}) {
  const dot = <Box sx={{ width: 8, height: 8, borderRadius: '50%', bgcolor: 'currentColor' }} />;
  if (!recording) {
    return (
      <Button fullWidth variant="contained" disabled={disabled} startIcon={dot} onClick={onClick}>
        録画開始
      </Button>
    );
  }
  return (
    <Button
      fullWidth
      variant="outlined"
      startIcon={dot}
      onClick={onClick}
      sx={{
        color: ROSE,
        borderColor: 'rgba(251,113,133,0.35)',
        bgcolor: 'rgba(251,113,133,0.06)',
        '&:hover': { borderColor: ROSE, bgcolor: 'rgba(251,113,133,0.12)' },
      }}
    >
      録画停止
    </Button>
  );
}
