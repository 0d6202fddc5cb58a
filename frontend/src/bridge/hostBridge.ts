// The one way from the pages to the application's own commands and events.
// Desktop mode when the host has injected its bridge object, browser mode
// otherwise; decided afresh on every call.
import type { CommandArgList, CommandName, CommandResult } from './commands.ts';
import { hostObject } from './hostTypes.ts';

const LOG_TAG = '[hostBridge]';

export interface CommandError {
  kind: string;
  message: string;
}

export interface BridgeEvent<T = unknown> {
  payload: T;
}

export type EventHandler<T = unknown> = (event: BridgeEvent<T>) => void;
export type Unsubscribe = () => void;

export function isDesktopHost(): boolean {
  return !!hostObject();
}

// Whether this page follows one whose process ended (the host says so); never
// in browser mode.
export function loadedAfterProcessEnd(): boolean {
  return hostObject()?.afterProcessEnd === true;
}

export function normalizeError(value: unknown): CommandError {
  if (typeof value === 'object' && value !== null && 'kind' in value && 'message' in value) {
    return value as CommandError;
  }
  return { kind: 'other', message: String(value) };
}

// Browser mode: handlers registered per event name. Sets are never removed.
const localListeners = new Map<string, Set<EventHandler<never>>>();

export function emitLocal(name: string, payload?: unknown): void {
  const handlers = localListeners.get(name);
  if (!handlers) return;
  for (const handler of handlers) {
    try {
      (handler as EventHandler)({ payload });
    } catch (error) {
      console.error(LOG_TAG, `Error in listener for '${name}':`, error);
    }
  }
}

export async function listenEvent<T = unknown>(name: string, handler: EventHandler<T>): Promise<Unsubscribe> {
  const host = hostObject();
  if (host) {
    const id = await host.listen(name, handler as (e: { payload: unknown }) => void);
    return () => {
      host.unlisten(name, id).catch((error: unknown) => {
        console.warn(LOG_TAG, `Failed to unlisten '${name}':`, error);
      });
    };
  }
  let handlers = localListeners.get(name);
  if (!handlers) {
    handlers = new Set();
    localListeners.set(name, handlers);
  }
  handlers.add(handler as EventHandler<never>);
  const registered = handlers;
  return () => {
    registered.delete(handler as EventHandler<never>);
  };
}

export const DEV_STREAM_PATH = '/api/load_data_stream?filename=';
export const SSE_CONNECTION_FAILED = 'SSE connection failed';
export const SSE_CONNECTION_ERROR = 'SSE connection error';

// Browser mode: the development server's replay stream, passed on as the
// playback events. Every failure gives exactly one "playback-error".
// One stream at a time, as in the desktop host: opening a new one closes the
// one before, whose remaining events are never passed on.
let currentDevStream: (() => void) | null = null;

export function openDevStream(filename: string): () => void {
  currentDevStream?.();
  const source = new EventSource(DEV_STREAM_PATH + encodeURIComponent(filename));
  let ended = false;
  const end = () => {
    ended = true;
    source.close();
    if (currentDevStream === end) currentDevStream = null;
  };
  currentDevStream = end;
  source.addEventListener('chunk', (event) => {
    if (ended) return;
    let lines: unknown;
    try {
      lines = JSON.parse((event as MessageEvent<string>).data);
    } catch (error) {
      console.error(LOG_TAG, 'Failed to parse chunk:', error);
      return;
    }
    emitLocal('playback-data-chunk', lines);
  });
  source.addEventListener('complete', () => {
    if (ended) return;
    end();
    emitLocal('playback-complete');
  });
  // The server's own "error" events carry data; a failed or ended connection
  // raises a plain event without any.
  source.addEventListener('error', (event) => {
    if (ended) return;
    end();
    if (event instanceof MessageEvent) {
      emitLocal('playback-error', event.data || SSE_CONNECTION_ERROR);
    } else {
      emitLocal('playback-error', SSE_CONNECTION_FAILED);
    }
  });
  return end;
}

// Browser mode: closes the open replay stream, if any, without an event; the
// replay view calls it when it is left.
export function closeDevStream(): void {
  currentDevStream?.();
}

async function failureFrom(response: Response): Promise<Error> {
  return new Error(await response.text());
}

const RECORDER_COMMANDS: ReadonlySet<string> = new Set<CommandName>([
  'source_connect',
  'source_register',
  'source_unregister',
  'source_unregister_all',
  'source_start',
  'source_stop',
]);

async function invokeInBrowser(name: string, args?: Record<string, unknown>): Promise<unknown> {
  switch (name) {
    case 'list_saved_data': {
      const response = await fetch('/api/list_saved_data');
      if (!response.ok) throw await failureFrom(response);
      return response.json();
    }
    case 'delete_saved_data': {
      const response = await fetch('/api/delete_saved_data', {
        method: 'POST',
        headers: { 'Content-Type': 'application/json' },
        body: JSON.stringify(args ?? {}),
      });
      if (!response.ok) throw await failureFrom(response);
      return undefined;
    }
    case 'load_data_stream':
      openDevStream(String(args?.filename));
      return undefined;
    case 'source_is_connected':
      return false;
    default:
      if (RECORDER_COMMANDS.has(name)) {
        console.warn(LOG_TAG, `Command '${name}' is not available in browser mode`);
      } else {
        console.warn(LOG_TAG, `Unknown command: ${name}`);
      }
      return undefined;
  }
}

// Any name, any arguments: the one transport under `invokeCommand`, for the
// few callers that must pass names the command map does not hold.
export function invokeByName(name: string, args?: Record<string, unknown>): Promise<unknown> {
  const host = hostObject();
  if (host) return host.invoke(name, args ?? {});
  return invokeInBrowser(name, args);
}

export function invokeCommand<K extends CommandName>(name: K, ...args: CommandArgList<K>): Promise<CommandResult<K>> {
  return invokeByName(name, args[0] as Record<string, unknown> | undefined) as Promise<CommandResult<K>>;
}
