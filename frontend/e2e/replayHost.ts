// A desktop host stand-in for the replay's browser tests, injected at document
// start: the terms are already accepted, and "load_data_stream" streams a
// generated recording the way the desktop host does (chunks of 5000 lines,
// each full chunk followed by a progress value), one step whenever the test
// calls window.__replayStep(), or all at once with window.__replayRun().

export interface ReplayHostOptions {
  frames: number;
}

// Runs inside the page: it cannot use anything from this module's scope.
export function replayPageHost(options: ReplayHostOptions): void {
  const w = window as unknown as Record<string, unknown>;
  const listeners = new Map<number, { event: string; handler: (e: unknown) => void }>();
  let nextId = 1;
  const emit = (event: string, payload: unknown) => {
    for (const [id, entry] of [...listeners]) {
      if (entry.event === event) entry.handler({ event, payload, id });
    }
  };
  let steps: (() => void)[] = [];
  const stream = () => {
    const hooks = w.__zvTest as { recordingChunks(o: unknown): Iterable<string[]> };
    const chunks = [...hooks.recordingChunks({ frames: options.frames })];
    const total = chunks.reduce((n, c) => n + c.length, 0);
    let sent = 0;
    steps = chunks.map((chunk, i) => () => {
      emit('playback-data-chunk', chunk);
      sent += chunk.length;
      if (chunk.length === 5000) emit('playback-progress', Math.min(99, Math.floor((sent * 100) / total)));
      if (i === chunks.length - 1) emit('playback-complete', null);
    });
  };
  w.__replayStep = () => steps.shift()?.();
  w.__replayRun = () => {
    while (steps.length > 0) steps.shift()!();
  };
  w.__replayListeners = () => [...listeners.values()].map((l) => l.event);
  const commands: Record<string, (args: Record<string, unknown>) => unknown> = {
    'plugin:store|load': () => 1,
    'plugin:store|get': ({ key }) => (key === 'eulaAcceptedVersion' ? [1, true] : [null, false]),
    'plugin:app|version': () => '1.0.0',
    'plugin:updater|check': () => null,
    load_data_stream: () => {
      stream();
      return null;
    },
  };
  w.__ZENTROVASK__ = {
    async invoke(cmd: string, args: Record<string, unknown> = {}) {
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
