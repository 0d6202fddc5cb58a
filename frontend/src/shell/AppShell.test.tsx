import { useEffect } from 'react';
import { render, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { AppShell } from './AppShell.tsx';

// The pages stand in as probes that count how often they are created.
const mounts = vi.hoisted(() => ({ collection: 0, saved: 0, settings: 0, replay: 0 }));

function useMountCount(name: keyof typeof mounts) {
  useEffect(() => {
    mounts[name] += 1;
  }, [name]);
}

vi.mock('../collection/DataCollectionPanel.tsx', () => ({
  DataCollectionPanel: () => {
    useMountCount('collection');
    return <div>collection page</div>;
  },
}));
vi.mock('../settings/SettingsPanel.tsx', () => ({
  SettingsPanel: () => {
    useMountCount('settings');
    return <div>settings page</div>;
  },
}));
vi.mock('../saved/SavedDataList.tsx', () => ({
  SavedDataList: ({ onSelectData }: { onSelectData: (f: string) => void }) => {
    useMountCount('saved');
    return <button onClick={() => onSelectData('7203/7203_20250131.jsonl.zst')}>open recording</button>;
  },
}));
vi.mock('../replay/PlaybackView.tsx', () => ({
  PlaybackView: ({ filename, onBack }: { filename: string; onBack: () => void }) => {
    useMountCount('replay');
    return <button onClick={onBack}>replaying {filename}</button>;
  },
}));

const entry = (label: string) => screen.getByText(label).closest('.nav-item') as HTMLElement;
const lit = () => Array.from(document.querySelectorAll('.nav-item.active')).map((e) => e.textContent);

describe('AppShell', () => {
  beforeEach(() => Object.assign(mounts, { collection: 0, saved: 0, settings: 0, replay: 0 }));

  it('keeps the collection and settings pages, and makes the saved data page anew on every visit', async () => {
    const user = userEvent.setup();
    render(<AppShell />);
    expect(lit()).toEqual(['データ収集']);
    expect(screen.getByText('collection page')).toBeVisible();
    expect(screen.getByText('settings page')).not.toBeVisible();

    await user.click(entry('保存データ閲覧'));
    await user.click(entry('設定'));
    expect(screen.getByText('settings page')).toBeVisible();
    expect(screen.queryByText('open recording')).not.toBeInTheDocument();
    await user.click(entry('保存データ閲覧'));
    await user.click(entry('データ収集'));
    expect(mounts).toEqual({ collection: 1, saved: 2, settings: 1, replay: 0 });
  });

  it('opens a recording from the saved data page and goes back to a fresh list', async () => {
    const user = userEvent.setup();
    render(<AppShell />);
    await user.click(entry('保存データ閲覧'));
    await user.click(screen.getByText('open recording'));
    expect(screen.getByText('replaying 7203/7203_20250131.jsonl.zst')).toBeInTheDocument();
    expect(lit()).toEqual(['保存データ閲覧']);
    await user.click(screen.getByText(/^replaying/));
    expect(screen.getByText('open recording')).toBeInTheDocument();
    expect(lit()).toEqual(['保存データ閲覧']);
    expect(mounts.saved).toBe(2);

    await user.click(screen.getByText('open recording'));
    await user.click(entry('データ収集'));
    expect(screen.queryByText(/^replaying/)).not.toBeInTheDocument();
    expect(mounts.replay).toBe(2);
  });

  it('takes the sidebar entries in turn with Tab and presses them with Enter and Space', async () => {
    const user = userEvent.setup();
    render(<AppShell />);
    const order: (string | null)[] = [];
    for (let i = 0; i < 3; i++) {
      await user.tab();
      order.push(document.activeElement!.textContent);
    }
    expect(order).toEqual(['データ収集', '保存データ閲覧', '設定']);

    // The page's own shortcuts listen on the window (the replay plays on
    // Space); a key that presses an entry is the entry's alone.
    const reachedWindow: string[] = [];
    const listen = (event: KeyboardEvent) => reachedWindow.push(event.key);
    window.addEventListener('keydown', listen);
    try {
      for (const [key, label] of [
        ['{Enter}', '保存データ閲覧'],
        [' ', '設定'],
        [' ', 'データ収集'],
        ['{Enter}', '設定'],
      ] as const) {
        entry(label).focus();
        await user.keyboard(key);
        expect({ key, lit: lit() }).toEqual({ key, lit: [label] });
      }
      expect(reachedWindow).toEqual([]);
    } finally {
      window.removeEventListener('keydown', listen);
    }
  });
});
