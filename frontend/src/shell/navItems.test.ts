import { describe, expect, it } from 'vitest';
import { INITIAL_SHELL_STATE, isNavItemActive, shellReducer, type ShellState } from './navItems.ts';

const replaying: ShellState = { view: 'playback', selectedFile: '7203/7203_20250131.jsonl.zst' };

describe('shellReducer', () => {
  it.each([
    ['collection', { view: 'collection', selectedFile: null }],
    ['saved_data', { view: 'saved_data', selectedFile: null }],
    ['settings', { view: 'settings', selectedFile: null }],
  ] as const)('a click on %s leaves the replay and drops the file', (view, expected) => {
    expect(shellReducer(replaying, { type: 'navigate', view })).toEqual(expected);
  });

  it('opens a recording and goes back to the list', () => {
    const opened = shellReducer(INITIAL_SHELL_STATE, { type: 'open-recording', filename: 'a/b.zst' });
    expect(opened).toEqual({ view: 'playback', selectedFile: 'a/b.zst' });
    expect(shellReducer(opened, { type: 'back' })).toEqual({ view: 'saved_data', selectedFile: null });
  });
});

describe('isNavItemActive', () => {
  it.each([
    ['collection', 'collection', true],
    ['saved_data', 'collection', false],
    ['saved_data', 'playback', true],
    ['collection', 'playback', false],
    ['settings', 'settings', true],
  ] as const)('%s while the view is %s: %s', (id, view, active) => {
    expect(isNavItemActive(id, view)).toBe(active);
  });
});
