import { useEffect } from 'react';
import { cleanup, render, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeHost } from '../test/fakeHost.ts';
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

describe('AppShell loaded again', () => {
  beforeEach(() => sessionStorage.clear());

  // The user had a day open when the page's process ended (or reloaded the page).
  it.each([
    { what: 'after its process ended', afterProcessEnd: true, replaying: true, lit: '保存データ閲覧' },
    { what: 'by the page itself', afterProcessEnd: false, replaying: false, lit: 'データ収集' },
  ])('$what opens on the view the user had only then', async ({ afterProcessEnd, replaying, lit: entryLit }) => {
    const user = userEvent.setup();
    render(<AppShell />);
    await user.click(entry('保存データ閲覧'));
    await user.click(screen.getByText('open recording'));
    cleanup();

    installFakeHost({ afterProcessEnd });
    render(<AppShell />);
    expect(!!screen.queryByText('replaying 7203/7203_20250131.jsonl.zst')).toBe(replaying);
    expect(lit()).toEqual([entryLit]);
  });

  it.each([
    { kept: '{"view":"settings","selectedFile":"x"}', lit: '設定' },
    { kept: '{"view":"playback","selectedFile":""}', lit: 'データ収集' },
    { kept: '{"view":"elsewhere"}', lit: 'データ収集' },
    { kept: 'not json', lit: 'データ収集' },
  ])('after its process ended with $kept kept opens on $lit', ({ kept, lit: entryLit }) => {
    sessionStorage.setItem('zentrovask.view', kept);
    installFakeHost({ afterProcessEnd: true });
    render(<AppShell />);
    expect(lit()).toEqual([entryLit]);
    expect(screen.queryByText(/^replaying/)).not.toBeInTheDocument();
  });
});
