import type { ReactNode } from 'react';
import CableIcon from '@mui/icons-material/Cable';
import ListAltIcon from '@mui/icons-material/ListAlt';
import SettingsIcon from '@mui/icons-material/Settings';
import { isNavItemActive, type NavItem, type View } from './navItems.ts';

const NAV_ICONS: Record<string, ReactNode> = {
  collection: <CableIcon sx={{ fontSize: 20 }} />,
  saved_data: <ListAltIcon sx={{ fontSize: 20 }} />,
  settings: <SettingsIcon sx={{ fontSize: 20 }} />,
};

// A button of its own, so Tab reaches it and Enter and Space press it. The
// keys that press it stop here: the replay's shortcuts on the window (Space
// plays) must not take a key meant for the entry.
export function NavEntry({ item, view, onSelect }: { item: NavItem; view: View; onSelect: (view: View) => void }) {
  const active = isNavItemActive(item.id, view);
  return (
    <button
      type="button"
      className={active ? 'nav-item active' : 'nav-item'}
      aria-current={active ? 'page' : undefined}
      onClick={() => onSelect(item.id)}
      onKeyDown={(event) => {
        if (event.key === 'Enter' || event.key === ' ') event.stopPropagation();
      }}
    >
      {NAV_ICONS[item.id]}
      <span>{item.label}</span>
    </button>
  );
}
