// Dot-separated version numbers, compared part by part as numbers.

function versionParts(text: string): number[] {
  // Number("") is 0; a part that is not a number becomes NaN.
  return text.split('.').map((part) => Number(part));
}

// Whether `current` is below `minimum` in its first three parts. A part that
// is not a number compares neither less nor greater; later parts are ignored.
export function isVersionBelow(current: string, minimum: string): boolean {
  const a = versionParts(current);
  const b = versionParts(minimum);
  for (let i = 0; i < 3; i++) {
    const x = a[i] ?? 0;
    const y = b[i] ?? 0;
    if (x < y) return true;
    if (x > y) return false;
  }
  return false;
}
