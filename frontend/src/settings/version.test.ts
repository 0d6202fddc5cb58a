import { describe, expect, it } from 'vitest';
import { isVersionBelow } from './version.ts';

describe('isVersionBelow', () => {
  it.each([
    ['1.0.0', '1.0.1', true],
    ['1.0.0', '1.0.0', false],
    ['1.2.0', '1.10.0', true],
    ['1.10.0', '1.2.0', false],
    ['1.0', '1.0.0', false],
    ['1.0', '1.0.1', true],
    ['1.0.0', '1.0.0.5', false],
    ['2.0.0', '1.9.9', false],
    ['1..0', '1.0.1', true],
    // A part that is not a number is passed over.
    ['1.x.0', '1.5.1', true],
    ['1.x.2', '1.5.1', false],
  ])('%s below %s: %s', (current, minimum, below) => {
    expect(isVersionBelow(current, minimum)).toBe(below);
  });
});
