import Box from '@mui/material/Box';

export interface StatRowProps {
  label: string;
  value: string;
  color?: string;
}

export function StatRow({ label, value, color }: StatRowProps) {
  return (
    <Box sx={{ display: 'flex', justifyContent: 'space-between', alignItems: 'baseline', gap: 1 }}>
      <Box component="span" sx={{ fontSize: '0.78rem', color: '#64748b', letterSpacing: '0.03em' }}>
        {label}
      </Box>
      <Box
        component="span"
        sx={{
          fontFamily: 'monospace',
          fontVariantNumeric: 'tabular-nums',
          fontSize: '0.85rem',
          fontWeight: 600,
          color: color ?? '#8892a4',
        }}
      >
        {value}
      </Box>
    </Box>
  );
}
