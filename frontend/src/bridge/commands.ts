// Every command of the application, by name, with what it takes and what it
// answers. `invokeCommand` is typed by this map, so a misspelt name or a wrong
// argument is caught by the compiler rather than by the host at run time.
// Names and argument keys are the host's own: snake_case commands, camelCase keys.
import type { SavedDataEntry } from './savedDataEntry.ts';

// The texts with which the page names the recorder service and words its hints.
export interface SourceTexts {
  displayName?: string;
  connectFailedHint?: string;
  upstreamUnreachableHint?: string;
  symbolUnsupportedHint?: string;
}

// `args: void` marks a command called without arguments. A `result: void`
// command answers nothing useful (the host sends null; browser mode nothing).
export interface CommandMap {
  source_describe: { args: void; result: SourceTexts | null };
  source_connect: { args: void; result: void };
  source_is_connected: { args: void; result: boolean };
  source_register: { args: { symbols: string[] }; result: void };
  source_unregister: { args: { symbols: string[] }; result: void };
  source_unregister_all: { args: void; result: void };
  source_start: { args: { symbolCount: number }; result: void };
  source_stop: { args: void; result: void };
  list_saved_data: { args: void; result: SavedDataEntry[] };
  delete_saved_data: { args: { filename: string }; result: void };
  load_timing: { args: { filename: string }; result: number[] };
  load_data_stream: { args: { filename: string }; result: void };
  report_eula_accepted: { args: { version: number }; result: void };
}

export type CommandName = keyof CommandMap;
export type CommandArgs<K extends CommandName> = CommandMap[K]['args'];
export type CommandResult<K extends CommandName> = CommandMap[K]['result'];

// The argument list of a command: none, or its one argument object.
export type CommandArgList<K extends CommandName> = CommandArgs<K> extends void ? [] : [args: CommandArgs<K>];
