import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { loadedAfterProcessEnd, normalizeError } from '../bridge/hostBridge.ts';
import { rememberedRecordingStart, rememberRecordingStart } from '../shell/pageMemory.ts';
import { useDataSource } from '../source/useDataSource.ts';
import type { StockListEntry } from '../stocks/stockList.ts';
import { firstNameByCode } from '../stocks/stockList.ts';
import { useStockList } from '../stocks/useStockList.ts';
import {
  autoStopDelay,
  connectFailedMessage,
  displayNameOf,
  MSG_CONNECTING,
  MSG_DISCONNECTING,
  MSG_RECORDING_AUTO_STOPPED,
  MSG_RECORDING_STARTED,
  MSG_RECORDING_STOPPED,
  MSG_RESTORE_DONE,
  MSG_RESTORE_UNREGISTERING,
  registerFailedMessage,
  RESTORE_MESSAGE_CLEAR_MS,
  restoreFailedMessage,
  restoreRegisteringMessage,
  sortForRegistration,
  startFailedMessage,
  stopFailedMessage,
} from './collectionText.ts';
import { createSymbolsSaver, readRegisteredSymbols } from './registeredSymbols.ts';
import type { SymbolRow } from './SymbolGrid.tsx';

const UNKNOWN_NAME = 'Unknown';

export interface CollectionWorkflow {
  connected: boolean;
  loading: boolean;
  displayName: string;
  stocks: StockListEntry[];
  // The one status line; empty when nothing is to be shown.
  message: string;
  rows: SymbolRow[];
  isRecording: boolean;
  // Whole seconds since the page saw the recording start; 0 while not recording.
  elapsed: number;
  canStart: boolean;
  connect(): Promise<void>;
  disconnect(): Promise<void>;
  addCode(code: string): Promise<void>;
  removeCode(code: string): void;
  startRecording(): Promise<void>;
  stopRecording(): Promise<void>;
}

// The collection page's workflow: connect and restore the saved list, keep
// the code list, start and stop recording, the recording clock and the stop
// at the end of the trading day. The shell keeps the page alive for the whole
// run, so this state, clock and timers last as long as the page. A page loaded
// again after its process ended takes up a recording that the native side
// still holds, with its clock and its stop.
export function useCollectionWorkflow(): CollectionWorkflow {
  const source = useDataSource();
  const { connected, loading, descriptor } = source;
  const { stocks } = useStockList();
  const [message, setMessage] = useState('');
  const [symbols, setSymbols] = useState<string[]>([]);
  // When the recording the page shows began (epoch ms), or null.
  const [recordingSince, setRecordingSince] = useState<number | null>(null);
  const [clockNow, setClockNow] = useState(() => Date.now());
  const [saveSymbols] = useState(createSymbolsSaver);
  // The list and the recording flag as they stand now, for steps that run
  // after an await (each change applies to the list of its moment).
  const symbolsRef = useRef<string[]>([]);
  const recordingRef = useRef(false);

  const changeSymbols = useCallback(
    (change: (list: string[]) => string[]) => {
      const next = change(symbolsRef.current);
      if (next === symbolsRef.current) return;
      symbolsRef.current = next;
      setSymbols(next);
      void saveSymbols(next);
    },
    [saveSymbols],
  );

  const setRecording = useCallback((since: number | null) => {
    recordingRef.current = since !== null;
    setRecordingSince(since);
    rememberRecordingStart(since);
  }, []);

  useEffect(() => {
    let active = true;
    readRegisteredSymbols().then(
      (stored) => {
        if (!active) return;
        symbolsRef.current = stored;
        setSymbols(stored);
      },
      (error: unknown) => console.error('Failed to load settings:', error),
    );
    return () => {
      active = false;
    };
  }, []);

  const names = useMemo(() => firstNameByCode(stocks), [stocks]);
  const rows = useMemo<SymbolRow[]>(
    () => symbols.map((code) => ({ code, name: names.get(code) ?? UNKNOWN_NAME })),
    [symbols, names],
  );

  // The service drops whatever it holds and gets the saved list in one request.
  const restore = async () => {
    setMessage(MSG_RESTORE_UNREGISTERING);
    try {
      await source.unregisterAllStocks();
      const sorted = sortForRegistration(symbolsRef.current);
      if (sorted.length > 0) {
        setMessage(restoreRegisteringMessage(sorted.length));
        await source.registerStocks(sorted);
      }
      setMessage(MSG_RESTORE_DONE);
      // Never cancelled: it clears whatever message shows when it fires.
      setTimeout(() => setMessage(''), RESTORE_MESSAGE_CLEAR_MS);
    } catch (error) {
      setMessage(restoreFailedMessage(normalizeError(error).message));
    }
  };

  const connect = async () => {
    const texts = descriptor;
    setMessage(MSG_CONNECTING);
    try {
      await source.connect();
    } catch (error) {
      setMessage(connectFailedMessage(normalizeError(error), texts));
      return;
    }
    // A connect made while recording finds the service as the page left it
    // (still recording its codes): nothing to restore, nothing under way.
    if (recordingRef.current) setMessage('');
    else await restore();
  };

  const disconnect = async () => {
    setMessage(MSG_DISCONNECTING);
    // While recording, the service keeps its registrations, so the recording
    // goes on with its codes after the page lets go.
    if (!recordingRef.current) {
      try {
        await source.unregisterAllStocks();
      } catch (error) {
        console.error('Failed to unregister all stocks on disconnect:', error);
      }
    }
    source.disconnect();
    setMessage('');
  };

  const addCode = async (code: string) => {
    if (code === '' || symbolsRef.current.includes(code)) return;
    if (!connected || loading) {
      // A connect or a registration is under way: the next whole-list
      // registration brings the code to the service.
      changeSymbols((list) => [...list, code]);
      return;
    }
    try {
      const reply = await source.registerStocks([...symbolsRef.current, code]);
      setMessage(reply);
      changeSymbols((list) => (list.includes(code) ? list : [...list, code]));
    } catch (error) {
      setMessage(registerFailedMessage(code, normalizeError(error), descriptor));
    }
  };

  const { unregisterStock, stopRecording: sendStop } = source;
  // Stable, so the grid's rows need not redraw when the page does.
  const removeCode = useCallback(
    (code: string) => {
      changeSymbols((list) => list.filter((listed) => listed !== code));
      void unregisterStock(code);
    },
    [changeSymbols, unregisterStock],
  );

  const startRecording = async () => {
    if (symbolsRef.current.length === 0) return;
    try {
      await source.startRecording(symbolsRef.current.length);
      setRecording(Date.now());
      setMessage(MSG_RECORDING_STARTED);
    } catch (error) {
      setMessage(startFailedMessage(normalizeError(error).message));
    }
  };

  // A failed stop still ends the page's recording state.
  const stop = useCallback(
    async (stoppedMessage: string) => {
      try {
        await sendStop();
        setRecording(null);
        setMessage(stoppedMessage);
      } catch (error) {
        console.error('Error stopping recording:', error);
        setRecording(null);
        setMessage(stopFailedMessage(normalizeError(error).message));
      }
    },
    [sendStop, setRecording],
  );

  // A page loaded again after its process ended asks the native side whether
  // the page before it left a recording going; if so it shows that recording
  // (connected, with its clock from the start the page before noted, and its
  // stop at the end of the day). A first start asks nothing.
  const { reattach } = source;
  useEffect(() => {
    if (!loadedAfterProcessEnd()) return;
    let active = true;
    void reattach().then((recording) => {
      if (active && recording) setRecording(rememberedRecordingStart() ?? Date.now());
    });
    return () => {
      active = false;
    };
  }, [reattach, setRecording]);

  // The recording clock: whole seconds since the recording began, on a tick a
  // second. It reads 0 until the first tick of a new recording, and 0 again
  // once the recording is over.
  useEffect(() => {
    if (recordingSince === null) return;
    const timer = setInterval(() => setClockNow(Date.now()), 1000);
    return () => clearInterval(timer);
  }, [recordingSince]);
  const isRecording = recordingSince !== null;
  const elapsed = isRecording ? Math.max(0, Math.floor((clockNow - recordingSince) / 1000)) : 0;

  // The trading day ends at 15:30; a recording started before 15:31 is
  // stopped then. Leaving the recording state disarms it.
  useEffect(() => {
    if (recordingSince === null) return;
    const delay = autoStopDelay(new Date(recordingSince), new Date());
    if (delay === null) return;
    const timer = setTimeout(() => void stop(MSG_RECORDING_AUTO_STOPPED), delay);
    return () => clearTimeout(timer);
  }, [recordingSince, stop]);

  return {
    connected,
    loading,
    displayName: displayNameOf(descriptor),
    stocks,
    message,
    rows,
    isRecording,
    elapsed,
    canStart: symbols.length > 0,
    connect,
    disconnect,
    addCode,
    removeCode,
    startRecording,
    stopRecording: () => stop(MSG_RECORDING_STOPPED),
  };
}
