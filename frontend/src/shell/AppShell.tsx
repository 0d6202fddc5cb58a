import { useEffect, useReducer } from 'react';
import Box from '@mui/material/Box';
import { DataCollectionPanel } from '../collection/DataCollectionPanel.tsx';
import { PlaybackView } from '../replay/PlaybackView.tsx';
import { SavedDataList } from '../saved/SavedDataList.tsx';
import { SettingsPanel } from '../settings/SettingsPanel.tsx';
import { ErrorBoundary } from './ErrorBoundary.tsx';
import { NavEntry } from './NavEntry.tsx';
import { NAV_ITEMS, SETTINGS_ITEM, shellReducer, type View } from './navItems.ts';
import { openingShellState, rememberView } from './pageMemory.ts';
import { palette } from './palette.ts';
import { ReplayCrashProbe } from './ReplayCrashProbe.tsx';
import { installTestHooks, TEST_HOOKS } from './testHooks.ts';

const SIDEBAR_BORDER = '1px solid rgba(148,163,184,0.07)';

// The sidebar and the main area. The data collection and settings pages are
// kept for the page's whole life (hidden when not shown) so they keep their
// state; the saved data page is made anew on every visit; the replay view
// exists only while a recording is open. A page loaded again after its
// process ended opens on the view the user had (a replay opens its day anew).
export function AppShell() {
  const [state, dispatch] = useReducer(shellReducer, undefined, openingShellState);
  const { view, selectedFile } = state;
  useEffect(() => rememberView(state), [state]);
  const navigate = (next: View) => dispatch({ type: 'navigate', view: next });
  const openRecording = (filename: string) => dispatch({ type: 'open-recording', filename });
  const back = () => dispatch({ type: 'back' });

  useEffect(() => {
    if (TEST_HOOKS) installTestHooks((filename) => dispatch({ type: 'open-recording', filename }));
  }, []);

  return (
    <Box sx={{ display: 'flex', height: '100vh', bgcolor: palette.night }}>
      <Box
        component="nav"
        sx={{
          width: 234,
          flexShrink: 0,
          display: 'flex',
          flexDirection: 'column',
          height: '100%',
          bgcolor: palette.night,
          borderRight: SIDEBAR_BORDER,
          overflow: 'hidden',
        }}
      >
        <Box sx={{ py: '12px', flexGrow: 1 }}>
          <Box
            sx={{
              fontSize: '0.7rem',
              letterSpacing: '0.12em',
              textTransform: 'uppercase',
              color: palette.slate600,
              fontWeight: 700,
              px: '20px',
              pb: '6px',
            }}
          >
            メニュー
          </Box>
          {NAV_ITEMS.map((item) => (
            <NavEntry key={item.id} item={item} view={view} onSelect={navigate} />
          ))}
        </Box>
        <Box sx={{ borderTop: SIDEBAR_BORDER, py: '8px', flexShrink: 0 }}>
          <NavEntry item={SETTINGS_ITEM} view={view} onSelect={navigate} />
        </Box>
      </Box>
      <Box
        component="main"
        sx={{
          flexGrow: 1,
          minWidth: 0,
          bgcolor: palette.night,
          p: '16px',
          height: '100vh',
          boxSizing: 'border-box',
          overflow: 'hidden',
          display: 'flex',
          flexDirection: 'column',
        }}
      >
        <Box
          data-page="collection"
          sx={{ display: view === 'collection' ? 'flex' : 'none', flexDirection: 'column', height: '100%' }}
        >
          <DataCollectionPanel />
        </Box>
        {view === 'saved_data' && <SavedDataList onSelectData={openRecording} />}
        <Box
          data-page="settings"
          sx={{ display: view === 'settings' ? 'flex' : 'none', flexDirection: 'column', height: '100%' }}
        >
          <SettingsPanel />
        </Box>
        {view === 'playback' && selectedFile !== null && (
          <ErrorBoundary>
            <PlaybackView filename={selectedFile} onBack={back} />
            {TEST_HOOKS && <ReplayCrashProbe filename={selectedFile} />}
          </ErrorBoundary>
        )}
      </Box>
    </Box>
  );
}
