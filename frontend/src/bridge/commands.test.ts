import { describe, expect, it } from 'vitest';
import { invokeCommand } from './hostBridge.ts';

// The compiler is the test here: each marked line must be refused, or the
// type check of the test sources fails. The calls are never run.
describe('the command map', () => {
  it('refuses a misspelt name and a wrong argument at compile time', () => {
    const refused = () => {
      // @ts-expect-error a misspelt command name
      void invokeCommand('source_conect');
      // @ts-expect-error an argument key the command does not take
      void invokeCommand('source_register', { codes: ['7203'] });
      // @ts-expect-error a code list where a count belongs
      void invokeCommand('source_start', { symbolCount: ['7203'] });
      // @ts-expect-error a command that needs its argument, called without
      void invokeCommand('delete_saved_data');
      // @ts-expect-error an argument to a command that takes none
      void invokeCommand('source_stop', {});
    };
    expect(refused).toBeTypeOf('function');
  });

  it('gives each command its own result type', () => {
    const typed = async () => {
      const entries = await invokeCommand('list_saved_data');
      const first: string | undefined = entries[0]?.filename;
      // @ts-expect-error the connection query answers a boolean, not a list
      const wrong: string[] = await invokeCommand('source_is_connected');
      return [first, wrong];
    };
    expect(typed).toBeTypeOf('function');
  });
});
