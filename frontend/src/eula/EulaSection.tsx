import Box from '@mui/material/Box';
import Typography from '@mui/material/Typography';

export interface EulaSectionProps {
  heading: string;
  body: string;
}

export function EulaSection({ heading, body }: EulaSectionProps) {
  return (
    <Box sx={{ mb: 2 }}>
      <Typography variant="subtitle2" component="h3" sx={{ fontWeight: 700, mb: 0.5 }}>
        {heading}
      </Typography>
      <Typography variant="body2" component="div" sx={{ whiteSpace: 'pre-line' }}>
        {body}
      </Typography>
    </Box>
  );
}
