import Alert from '@mui/material/Alert';
import Box from '@mui/material/Box';
import Button from '@mui/material/Button';
import Card from '@mui/material/Card';
import Divider from '@mui/material/Divider';
import Typography from '@mui/material/Typography';
import { palette } from '../shell/palette.ts';
import { formatElapsed, messageSeverity } from './collectionText.ts';
import { StockSearchField } from './StockSearchField.tsx';
import { SymbolGrid } from './SymbolGrid.tsx';
import { useCollectionWorkflow } from './useCollectionWorkflow.ts';

const captionSx = { fontWeight: 'bold', color: palette.slate400, display: 'block', mb: 1 } as const;

const dotSx = (size: number, color: string, animation: string) =>
  ({
    width: size,
    height: size,
    borderRadius: '50%',
    bgcolor: color,
    flexShrink: 0,
    animation,
  }) as const;

// The page that drives the recorder service: a view over its workflow.
export function DataCollectionPanel() {
  const {
    connected,
    loading,
    displayName,
    stocks,
    message,
    rows,
    isRecording,
    elapsed,
    canStart,
    connect,
    disconnect,
    addCode,
    removeCode,
    startRecording,
    stopRecording,
  } = useCollectionWorkflow();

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
                sx={{
                  ...dotSx(8, palette.green400, 'conn-pulse 2.2s ease-in-out infinite'),
                  boxShadow: `0 0 6px ${palette.green400}`,
                }}
              />
              <Typography variant="body2" sx={{ color: palette.green400, fontWeight: 600, flexGrow: 1 }}>
                {displayName}接続中
              </Typography>
              <Button
                size="small"
                variant="outlined"
                onClick={() => void disconnect()}
                sx={{
                  color: palette.rose400,
                  borderColor: 'rgba(251,113,133,0.3)',
                  '&:hover': { borderColor: palette.rose400, bgcolor: 'rgba(251,113,133,0.06)' },
                }}
              >
                切断
              </Button>
            </Box>
          ) : (
            <Button fullWidth variant="contained" disabled={loading} onClick={() => void connect()}>
              {loading ? '接続中...' : '接続'}
            </Button>
          )}
        </Box>

        <MessageLine message={message} />

        {connected && (
          <Box sx={{ display: 'flex', flexDirection: 'column', gap: 1.5, flexGrow: 1 }}>
            <Typography variant="caption" sx={{ ...captionSx, mb: 0 }}>
              録画対象
            </Typography>
            <StockSearchField stocks={stocks} disabled={isRecording} onAdd={(code) => void addCode(code)} />
            <SymbolGrid rows={rows} removeDisabled={isRecording} onRemove={removeCode} />
            {isRecording && (
              <Box data-testid="recording-status" sx={{ display: 'flex', alignItems: 'center', gap: 1 }}>
                <Box
                  sx={{
                    ...dotSx(7, palette.rose400, 'dot-blink 1s ease-in-out infinite'),
                    boxShadow: `0 0 6px ${palette.rose400}`,
                  }}
                />
                <Typography
                  variant="caption"
                  sx={{ color: palette.rose400, fontWeight: 'bold', letterSpacing: '0.08em', flexGrow: 1 }}
                >
                  REC
                </Typography>
                <Typography
                  variant="body2"
                  data-testid="elapsed"
                  sx={{
                    fontFamily: '"Cascadia Code", Consolas, monospace',
                    fontVariantNumeric: 'tabular-nums',
                    color: palette.slate500,
                  }}
                >
                  {formatElapsed(elapsed)}
                </Typography>
              </Box>
            )}
            <RecordButton
              recording={isRecording}
              disabled={!isRecording && !canStart}
              onClick={() => void (isRecording ? stopRecording() : startRecording())}
            />
          </Box>
        )}
      </Box>
    </Card>
  );
}

// The status message keeps its place whether it shows or not, so that it
// never moves the controls below it under the user's pointer: an unseen
// alert of one line holds the place, and the message lies over it (a longer
// one makes the place taller).
function MessageLine({ message }: { message: string }) {
  return (
    <Box data-testid="message-line" sx={{ display: 'grid', '& > *': { gridArea: '1 / 1' } }}>
      <Alert severity="info" aria-hidden sx={{ visibility: 'hidden' }}>
        {'\u00a0'}
      </Alert>
      {message && <Alert severity={messageSeverity(message)}>{message}</Alert>}
    </Box>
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
        color: palette.rose400,
        borderColor: 'rgba(251,113,133,0.35)',
        bgcolor: 'rgba(251,113,133,0.06)',
        '&:hover': { borderColor: palette.rose400, bgcolor: 'rgba(251,113,133,0.12)' },
      }}
    >
      録画停止
    </Button>
  );
}
