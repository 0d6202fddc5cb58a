import Box from '@mui/material/Box';
import CircularProgress from '@mui/material/CircularProgress';
import Typography from '@mui/material/Typography';
import { palette } from '../shell/palette.ts';

// The replay's face while a recording loads: a spinning ring until the first
// share read arrives, then the ring filled to that share with its number.
export function LoadingFace({ progress }: { progress: number }) {
  return (
    <Box
      data-testid="replay-loading"
      sx={{
        display: 'flex',
        flexDirection: 'column',
        alignItems: 'center',
        justifyContent: 'center',
        minHeight: '400px',
        flex: 1,
      }}
    >
      {progress > 0 ? (
        <Box sx={{ position: 'relative', display: 'inline-flex' }}>
          <CircularProgress variant="determinate" value={progress} size={88} thickness={3} />
          <Box sx={{ position: 'absolute', inset: 0, display: 'flex', alignItems: 'center', justifyContent: 'center' }}>
            <Typography component="span" sx={{ fontSize: '1rem', fontWeight: 'bold', color: palette.slate400 }}>
              {`${progress}%`}
            </Typography>
          </Box>
        </Box>
      ) : (
        <CircularProgress size={88} thickness={3} />
      )}
    </Box>
  );
}
