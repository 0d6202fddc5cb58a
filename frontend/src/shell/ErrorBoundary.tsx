import { Component, type ErrorInfo, type ReactNode } from 'react';
import Box from '@mui/material/Box';
import Button from '@mui/material/Button';
import Card from '@mui/material/Card';
import Typography from '@mui/material/Typography';
import { palette } from './palette.ts';

interface ErrorBoundaryProps {
  children: ReactNode;
  // Shown in place of the children after a failure; the error card when absent.
  fallback?: ReactNode;
}

interface ErrorBoundaryState {
  hasError: boolean;
  error: Error | null;
  componentStack: string | null;
}

// Catches a rendering failure of the replay view so that the rest of the
// window stays usable.
export class ErrorBoundary extends Component<ErrorBoundaryProps, ErrorBoundaryState> {
  state: ErrorBoundaryState = { hasError: false, error: null, componentStack: null };

  static getDerivedStateFromError(error: Error): Partial<ErrorBoundaryState> {
    return { hasError: true, error };
  }

  componentDidCatch(error: Error, info: ErrorInfo): void {
    console.error('Uncaught error:', error, info);
    this.setState({ componentStack: info.componentStack ?? null });
  }

  render(): ReactNode {
    if (!this.state.hasError) return this.props.children;
    if (this.props.fallback !== undefined) return this.props.fallback;
    return (
      <Box
        sx={{
          height: '100%',
          p: 3,
          display: 'flex',
          alignItems: 'center',
          justifyContent: 'center',
        }}
      >
        <Card elevation={3} sx={{ p: 4, maxWidth: 600, width: '100%', textAlign: 'center' }}>
          <Typography variant="h5" color="error" gutterBottom>
            エラーが発生しました
          </Typography>
          <Typography sx={{ color: 'text.secondary' }}>予期せぬエラーにより画面を表示できません。</Typography>
          <Box
            data-testid="error-details"
            sx={{
              p: 2,
              mt: 2,
              mb: 4,
              bgcolor: palette.lightGrey,
              // Dark text: the theme's light text colour would vanish on this light box.
              color: palette.slate800,
              borderRadius: '6px',
              textAlign: 'left',
              overflow: 'auto',
              maxHeight: 200,
              fontFamily: 'monospace',
              fontSize: '0.875rem',
              whiteSpace: 'pre-wrap',
            }}
          >
            {this.state.error?.toString()}
            <br />
            {this.state.componentStack}
          </Box>
          <Button variant="contained" color="primary" onClick={() => window.location.reload()}>
            再読み込み
          </Button>
        </Card>
      </Box>
    );
  }
}
