import { act, renderHook, waitFor } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import { installFakeHost } from '../test/fakeHost.ts';
import { NOT_CONNECTED, useDataSource } from './useDataSource.ts';

const TEXTS = {
  displayName: 'ヴァルトム',
  connectFailedHint: 'ヴァルトムが起動しているか確認してください',
  upstreamUnreachableHint: '取得元に接続できません',
  symbolUnsupportedHint: 'は登録できません',
};

const unreachable = { kind: 'unreachable', message: 'connection refused' };

function sourceHost() {
  const host = installFakeHost();
  host.handle('source_describe', () => TEXTS);
  for (const cmd of [
    'source_connect',
    'source_register',
    'source_unregister',
    'source_unregister_all',
    'source_start',
    'source_stop',
  ]) {
    host.handle(cmd, () => null);
  }
  return host;
}

async function connected() {
  const host = sourceHost();
  const hook = renderHook(() => useDataSource());
  await act(() => hook.result.current.connect());
  return { host, hook };
}

describe('useDataSource', () => {
  it('asks for the service texts at creation and after each connect', async () => {
    const host = sourceHost();
    const { result } = renderHook(() => useDataSource());
    await waitFor(() => expect(result.current.descriptor).toEqual(TEXTS));
    expect(result.current.connected).toBe(false);

    host.handle('source_describe', () => ({ ...TEXTS, displayName: '新しい名前' }));
    await act(() => result.current.connect());
    expect(result.current.connected).toBe(true);
    await waitFor(() => expect(result.current.descriptor?.displayName).toBe('新しい名前'));
    expect(host.callsOf('source_connect')).toEqual([{}]);
  });

  it('keeps the texts in hand when the request after a connect fails', async () => {
    const host = sourceHost();
    const { result } = renderHook(() => useDataSource());
    await waitFor(() => expect(result.current.descriptor).toEqual(TEXTS));
    host.handle('source_describe', () => {
      throw unreachable;
    });
    await act(() => result.current.connect());
    await waitFor(() => expect(host.callsOf('source_describe')).toHaveLength(2));
    expect(result.current.descriptor).toEqual(TEXTS);
  });

  it('has no texts when the first request fails or in browser mode', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const { result } = renderHook(() => useDataSource());
    await waitFor(() => expect(warn).toHaveBeenCalledWith('[hostBridge]', 'Unknown command: source_describe'));
    expect(result.current.descriptor).toBeUndefined();
  });

  it('passes a failed connect on unchanged and stays disconnected', async () => {
    const host = sourceHost();
    host.handle('source_connect', () => {
      throw unreachable;
    });
    const { result } = renderHook(() => useDataSource());
    let rejection: unknown;
    await act(() => result.current.connect().catch((error: unknown) => (rejection = error)));
    expect(rejection).toEqual(unreachable);
    expect(result.current.connected).toBe(false);
    expect(result.current.loading).toBe(false);
  });

  it('is loading while a connect or a registration is outstanding', async () => {
    const host = sourceHost();
    let release!: () => void;
    host.handle('source_register', () => new Promise<null>((resolve) => (release = () => resolve(null))));
    const { result } = renderHook(() => useDataSource());
    await act(() => result.current.connect());
    let reply: Promise<string>;
    act(() => {
      reply = result.current.registerStocks(['7203', '130A', '1301']);
    });
    expect(result.current.loading).toBe(true);
    await act(async () => {
      release();
      await expect(reply).resolves.toBe('3件の銘柄を登録しました');
    });
    expect(result.current.loading).toBe(false);
    expect(host.callsOf('source_register')).toEqual([{ symbols: ['7203', '130A', '1301'] }]);
  });

  it('sends nothing for registrations while not connected', async () => {
    const host = sourceHost();
    const { result } = renderHook(() => useDataSource());
    await expect(result.current.registerStocks(['7203'])).rejects.toThrow(NOT_CONNECTED);
    await expect(result.current.unregisterStock('7203')).resolves.toBeUndefined();
    await expect(result.current.unregisterAllStocks()).resolves.toBeUndefined();
    expect(host.calls.map((call) => call.cmd)).toEqual(['source_describe']);
  });

  it('swallows a failed single unregistration but passes on a failed unregister-all', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    const { host, hook } = await connected();
    host.handle('source_unregister', () => {
      throw unreachable;
    });
    host.handle('source_unregister_all', () => {
      throw unreachable;
    });
    await expect(hook.result.current.unregisterStock('7203')).resolves.toBeUndefined();
    await expect(hook.result.current.unregisterAllStocks()).rejects.toEqual(unreachable);
    expect(host.callsOf('source_unregister')).toEqual([{ symbols: ['7203'] }]);
    expect(error).toHaveBeenCalledTimes(2);
  });

  it('starts and stops without testing the connection; disconnect sends nothing', async () => {
    const host = sourceHost();
    const { result } = renderHook(() => useDataSource());
    await act(() => result.current.startRecording(3));
    await act(() => result.current.stopRecording());
    expect(host.callsOf('source_start')).toEqual([{ symbolCount: 3 }]);
    expect(host.callsOf('source_stop')).toEqual([{}]);

    await act(() => result.current.connect());
    const before = host.calls.length;
    act(() => result.current.disconnect());
    expect(result.current.connected).toBe(false);
    expect(host.calls.length).toBe(before);
  });
});
