import { useCallback, useEffect, useRef, useState } from 'react';
import type { SourceTexts } from '../bridge/commands.ts';
import { invokeCommand } from '../bridge/hostBridge.ts';

export type { SourceTexts };

export const NOT_CONNECTED = 'Not connected';

export interface DataSource {
  connected: boolean;
  loading: boolean;
  descriptor: SourceTexts | undefined;
  connect(): Promise<void>;
  reattach(): Promise<boolean>;
  disconnect(): void;
  registerStocks(codes: string[]): Promise<string>;
  unregisterStock(code: string): Promise<void>;
  unregisterAllStocks(): Promise<void>;
  startRecording(symbolCount: number): Promise<void>;
  stopRecording(): Promise<void>;
}

function asTexts(reply: unknown): SourceTexts | undefined {
  return typeof reply === 'object' && reply !== null ? (reply as SourceTexts) : undefined;
}

// The page's handle on the recorder service. The connection flag lives
// here: the native side is asked only by a page loaded again after its
// process ended (`reattach`), and disconnecting tells it nothing. Rejections
// are handed to the caller unchanged; the caller words them.
export function useDataSource(): DataSource {
  const [connected, setConnected] = useState(false);
  const [loading, setLoading] = useState(false);
  const [descriptor, setDescriptor] = useState<SourceTexts | undefined>(undefined);
  // Read by the operations, so that one awaited right after `connect` (the
  // page's restore) already sees the new state.
  const connectedRef = useRef(false);

  useEffect(() => {
    let active = true;
    invokeCommand('source_describe').then(
      (reply) => {
        if (active) setDescriptor(asTexts(reply));
      },
      () => {
        if (active) setDescriptor(undefined);
      },
    );
    return () => {
      active = false;
    };
  }, []);

  const connect = useCallback(async () => {
    setLoading(true);
    try {
      await invokeCommand('source_connect');
      connectedRef.current = true;
      setConnected(true);
      // Fresh texts; a failure keeps the ones in hand.
      invokeCommand('source_describe').then(
        (reply) => {
          const texts = asTexts(reply);
          if (texts) setDescriptor(texts);
        },
        () => {},
      );
    } finally {
      setLoading(false);
    }
  }, []);

  // For a page loaded again after its process ended: whether the native side
  // holds a source whose last recording request was a start. Such a source
  // is the page's connection again, without a connect request (which would
  // put a new client in its place). Loading meanwhile, so that no connect
  // overtakes the answer.
  const reattach = useCallback(async () => {
    setLoading(true);
    try {
      const recording = (await invokeCommand('source_is_connected')) === true;
      if (recording) {
        connectedRef.current = true;
        setConnected(true);
      }
      return recording;
    } catch (error) {
      console.error('Failed to ask whether a recording is held:', error);
      return false;
    } finally {
      setLoading(false);
    }
  }, []);

  const disconnect = useCallback(() => {
    connectedRef.current = false;
    setConnected(false);
  }, []);

  const registerStocks = useCallback(async (codes: string[]) => {
    if (!connectedRef.current) throw new Error(NOT_CONNECTED);
    setLoading(true);
    try {
      await invokeCommand('source_register', { symbols: codes });
      return `${codes.length}件の銘柄を登録しました`;
    } finally {
      setLoading(false);
    }
  }, []);

  const unregisterStock = useCallback(async (code: string) => {
    if (!connectedRef.current) return;
    try {
      await invokeCommand('source_unregister', { symbols: [code] });
    } catch (error) {
      console.error('Failed to unregister stock:', error);
    }
  }, []);

  const unregisterAllStocks = useCallback(async () => {
    if (!connectedRef.current) return;
    try {
      await invokeCommand('source_unregister_all');
    } catch (error) {
      console.error('Failed to unregister all stocks:', error);
      throw error;
    }
  }, []);

  const startRecording = useCallback(async (symbolCount: number) => {
    await invokeCommand('source_start', { symbolCount });
  }, []);

  const stopRecording = useCallback(async () => {
    await invokeCommand('source_stop');
  }, []);

  return {
    connected,
    loading,
    descriptor,
    connect,
    reattach,
    disconnect,
    registerStocks,
    unregisterStock,
    unregisterAllStocks,
    startRecording,
    stopRecording,
  };
}
