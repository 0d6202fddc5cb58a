import { render, screen, waitFor } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { describe, expect, it, vi } from 'vitest';
import { installFakeHost } from '../test/fakeHost.ts';
import { AppShell } from './AppShell.tsx';

vi.mock('../collection/DataCollectionPanel.tsx', () => ({ DataCollectionPanel: () => <div>collection page</div> }));
vi.mock('../settings/SettingsPanel.tsx', () => ({ SettingsPanel: () => null }));
vi.mock('../saved/SavedDataList.tsx', () => ({
  SavedDataList: ({ onSelectData }: { onSelectData: (f: string) => void }) => (
    <button onClick={() => onSelectData('7203/7203_20250131.jsonl.zst')}>open recording</button>
  ),
}));
vi.mock('../replay/PlaybackView.tsx', () => ({
  PlaybackView: ({ onBack }: { onBack: () => void }) => <button onClick={onBack}>replaying</button>,
}));
// The chart draws on a canvas, which this document has not.
vi.mock('../market/MinuteChart.tsx', () => ({ MinuteChart: () => <div data-testid="minute-chart" /> }));

// The faces drawn out of sight: the loading ring, its percentage and the replay's controls.
const warmUp = () => document.querySelector('[inert]');
// Whether the faces show in any of the next `count` animation frames.
async function seenWithin(count: number): Promise<boolean> {
  let seen = false;
  for (let i = 0; i < count; i++) {
    await new Promise((resolve) => requestAnimationFrame(resolve));
    seen ||= warmUp() !== null;
  }
  return seen;
}

describe('the replay faces drawn once after start-up', () => {
  it('in the desktop host: beneath the shell, out of reach, once, then gone', async () => {
    installFakeHost();
    render(<AppShell />);
    expect(warmUp()).toBeNull(); // the shell first
    await waitFor(() => expect(warmUp()).not.toBeNull());
    const faces = warmUp() as HTMLElement;
    expect(faces).toHaveAttribute('aria-hidden', 'true');
    expect(faces).toHaveStyle({ position: 'fixed', zIndex: '-1', pointerEvents: 'none' });
    // The loading face first, spinning and with a percentage.
    expect(faces.querySelectorAll('[role="progressbar"]')).toHaveLength(2);
    expect(faces.textContent).toContain('42%');
    // Nothing in it is reachable by role, so no page sees a second of anything.
    expect(screen.queryByRole('progressbar')).toBeNull();
    // Then the replay face, with the loading face still there.
    await waitFor(() => expect(warmUp()?.querySelector('[data-testid="replay-clock"]')).toBeTruthy());
    await waitFor(() => expect(warmUp()?.querySelectorAll('[role="progressbar"]')).toHaveLength(2));
    expect(warmUp()?.querySelector('[data-testid="minute-chart"]')).not.toBeNull();
    await waitFor(() => expect(warmUp()).toBeNull());
    expect(await seenWithin(10)).toBe(false);
  });

  it('ends at once when a recording is opened first, and does not come back', async () => {
    const user = userEvent.setup();
    installFakeHost();
    render(<AppShell />);
    await user.click(screen.getByText('保存データ閲覧'));
    await waitFor(() => expect(warmUp()).not.toBeNull());
    await user.click(screen.getByText('open recording'));
    expect(warmUp()).toBeNull();
    await user.click(screen.getByText('replaying'));
    await screen.findByText('open recording');
    expect(await seenWithin(10)).toBe(false);
  });

  it('never in a browser', async () => {
    render(<AppShell />);
    expect(await seenWithin(10)).toBe(false);
  });
});
