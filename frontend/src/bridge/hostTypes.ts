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
}

declare global {
  interface Window {
    __ZENTROVASK__?: HostBridgeObject;
  }
}

export function hostObject(): HostBridgeObject | undefined {
  return typeof window === 'undefined' ? undefined : window.__ZENTROVASK__;
}
