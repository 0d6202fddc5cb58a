// The user's code list in the settings store, under "registeredSymbols".
import { Store } from '../bridge/hostPlugins.ts';

export const REGISTERED_SYMBOLS_KEY = 'registeredSymbols';

// The stored list when it is an array (its elements taken as they are),
// else an empty list.
export async function readRegisteredSymbols(): Promise<string[]> {
  const store = await Store.load();
  const value = await store.get(REGISTERED_SYMBOLS_KEY);
  return Array.isArray(value) ? (value as string[]) : [];
}

async function writeRegisteredSymbols(symbols: readonly string[]): Promise<void> {
  const store = await Store.load();
  await store.set(REGISTERED_SYMBOLS_KEY, symbols);
  await store.save();
}

// Writes one after another, so that the file ends with the list as it last
// stood even when changes come faster than the store answers.
export function createSymbolsSaver(): (symbols: readonly string[]) => Promise<void> {
  let last: Promise<void> = Promise.resolve();
  return (symbols) => {
    const copy = [...symbols];
    last = last.then(() =>
      writeRegisteredSymbols(copy).catch((error: unknown) => {
        console.error('Failed to save symbols:', error);
      }),
    );
    return last;
  };
}
