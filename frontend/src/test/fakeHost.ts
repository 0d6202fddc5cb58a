// A stand-in for the desktop host's injected bridge object, for component
// tests: records every call, keeps a settings store in memory, delivers events.
import type { HostBridgeObject, HostEvent } from '../bridge/hostTypes.ts';

export type CommandHandler = (args: Record<string, unknown>) => unknown;

export interface FakeHost extends HostBridgeObject {
  calls: { cmd: string; args: Record<string, unknown> }[];
  store: Map<string, unknown>;
  // Replace or add a command; a handler that throws makes the call reject with the thrown value.
  handle(cmd: string, handler: CommandHandler): void;
  emit(event: string, payload: unknown): void;
  callsOf(cmd: string): Record<string, unknown>[];
}

// `afterProcessEnd` says what the real host tells a page loaded again after
// its process ended.
export function installFakeHost(
  options: { store?: Record<string, unknown>; afterProcessEnd?: boolean } = {},
): FakeHost {
  const store = new Map<string, unknown>(Object.entries(options.store ?? {}));
  const listeners = new Map<number, { event: string; handler: (e: HostEvent) => void }>();
  let nextId = 1;
  const handlers = new Map<string, CommandHandler>([
    ['plugin:store|load', () => 7],
    ['plugin:store|get', ({ key }) => (store.has(String(key)) ? [store.get(String(key)), true] : [null, false])],
    [
      'plugin:store|set',
      ({ key, value }) => {
        store.set(String(key), value);
        return null;
      },
    ],
    ['plugin:store|save', () => null],
    ['plugin:app|version', () => '1.0.0'],
    ['plugin:path|home_dir', () => '/home/tester'],
    ['plugin:updater|check', () => null],
    ['report_eula_accepted', () => null],
  ]);

  const host: FakeHost = {
    calls: [],
    store,
    afterProcessEnd: options.afterProcessEnd ?? false,
    handle(cmd, handler) {
      handlers.set(cmd, handler);
    },
    async invoke(cmd, args = {}) {
      host.calls.push({ cmd, args });
      const handler = handlers.get(cmd);
      if (!handler) throw `command ${cmd} not found`;
      return handler(args);
    },
    async listen(event, handler) {
      const id = nextId++;
      listeners.set(id, { event, handler });
      return id;
    },
    async unlisten(_event, id) {
      listeners.delete(id);
    },
    emit(event, payload) {
      for (const [id, entry] of listeners) {
        if (entry.event === event) entry.handler({ event, payload, id });
      }
    },
    callsOf(cmd) {
      return host.calls.filter((call) => call.cmd === cmd).map((call) => call.args);
    },
  };
  window.__ZENTROVASK__ = host;
  return host;
}
