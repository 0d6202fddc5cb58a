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

export function NavEntry({ item, view, onSelect }: { item: NavItem; view: View; onSelect: (view: View) => void }) {
  const active = isNavItemActive(item.id, view);
  return (
    <div
      className={active ? 'nav-item active' : 'nav-item'}
      role="button"
      aria-current={active ? 'page' : undefined}
      onClick={() => onSelect(item.id)}
    >
      {NAV_ICONS[item.id]}
      <span>{item.label}</span>
    </div>
  );
}
