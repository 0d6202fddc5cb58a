// The object the desktop host injects into its own pages at document start.

export interface HostEvent<T = unknown> {
  event: string;
  payload: T;
  id: number;
}

export interface HostBridgeObject {
  invoke(cmd: string, args?: Record<string, unknown>): Promise<unknown>;
  listen(event: string, handler: (e: HostEvent) => void): Promise<number>;
  unlisten(event: string, id: number): Promise<void>;
  // True when the host loaded this page again because the process of the
  // page before it ended (a crash, a kill); false at a first start and when
  // the page reloaded itself.
  afterProcessEnd?: boolean;
}

declare global {
  interface Window {
    __ZENTROVASK__?: HostBridgeObject;
  }
}

export function hostObject(): HostBridgeObject | undefined {
  return typeof window === 'undefined' ? undefined : window.__ZENTROVASK__;
}
