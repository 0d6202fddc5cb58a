import Typography from '@mui/material/Typography';

// A release's notes with their line breaks; nothing when there are none.
export function ReleaseNotes({ body }: { body?: string }) {
  if (!body) return null;
  return (
    <Typography variant="body2" sx={{ mt: 2, whiteSpace: 'pre-wrap', color: 'text.secondary' }}>
      {body}
    </Typography>
  );
}
