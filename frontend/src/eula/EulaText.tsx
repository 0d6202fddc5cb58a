import Typography from '@mui/material/Typography';
import { EULA_ARTICLES, EULA_CLOSING, EULA_PREAMBLE } from './eulaContent.ts';
import { EulaSection } from './EulaSection.tsx';

// The terms text, shared by the terms gate and the settings page.
export function EulaText() {
  return (
    <>
      <Typography variant="body2" component="p" sx={{ color: 'text.secondary' }}>
        {EULA_PREAMBLE}
      </Typography>
      {EULA_ARTICLES.map((article) => (
        <EulaSection key={article.heading} heading={article.heading} body={article.body} />
      ))}
      <Typography variant="body2" component="p" sx={{ color: 'text.secondary' }}>
        {EULA_CLOSING}
      </Typography>
    </>
  );
}

// Dialog content style for the terms text: paragraphs 12 px apart.
export const EULA_CONTENT_SX = { '& p': { mt: 0, mb: '12px' } } as const;
