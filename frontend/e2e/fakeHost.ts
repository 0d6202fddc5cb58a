// A desktop host stand-in injected at document start (as the real host does),
// so that the page takes its desktop mode inside a plain browser.

export interface PageHostOptions {
  store: Record<string, unknown>;
  update: unknown;
  homeDir: string;
  // What a restart after an installed update fails with; it succeeds without.
  restartError?: string;
}

// Runs inside the page: it cannot use anything from this module's scope.
export function pageHost(options: PageHostOptions): void {
  const w = window as unknown as Record<string, unknown>;
  const store = new Map(Object.entries(options.store));
  const calls: { cmd: string; args: unknown }[] = [];
  const listeners = new Map<number, { event: string; handler: (e: unknown) => void }>();
  let nextId = 1;
  const commands: Record<string, (args: Record<string, unknown>) => unknown> = {
    'plugin:store|load': () => 1,
    'plugin:store|get': ({ key }) => (store.has(key as string) ? [store.get(key as string), true] : [null, false]),
    'plugin:store|set': ({ key, value }) => {
      store.set(key as string, value);
      return null;
    },
    'plugin:store|save': () => null,
    'plugin:app|version': () => '1.0.0',
    'plugin:path|home_dir': () => options.homeDir,
    'plugin:updater|check': () => options.update,
    'plugin:updater|download_and_install': () => null,
    'plugin:process|restart': () => {
      if (options.restartError) throw options.restartError;
      return null;
    },
    report_eula_accepted: () => null,
  };
  w.__hostCalls = calls;
  w.__hostStore = store;
  w.__ZENTROVASK__ = {
    async invoke(cmd: string, args: Record<string, unknown> = {}) {
      calls.push({ cmd, args });
      const command = commands[cmd];
      if (!command) throw `command ${cmd} not found`;
      return command(args);
    },
    async listen(event: string, handler: (e: unknown) => void) {
      const id = nextId++;
      listeners.set(id, { event, handler });
      return id;
    },
    async unlisten(_event: string, id: number) {
      listeners.delete(id);
    },
  };
}
