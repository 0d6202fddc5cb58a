import { render, screen, waitFor } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { describe, expect, it, vi } from 'vitest';
import { installFakeHost } from '../test/fakeHost.ts';
import { EulaGate } from './EulaGate.tsx';

const ACCEPT = '同意して利用を開始する';
const DECLINE = '終了する';
const CONSENT = '上記の利用規約および免責事項を読み、自己責任の下で利用することに同意します';

function renderGate() {
  return render(
    <EulaGate>
      <div>shell</div>
    </EulaGate>,
  );
}

describe('EulaGate', () => {
  it('opens at once in browser mode', () => {
    renderGate();
    expect(screen.getByText('shell')).toBeInTheDocument();
  });

  it('opens after loading when version 1 is stored', async () => {
    installFakeHost({ store: { eulaAcceptedVersion: 1 } });
    renderGate();
    expect(screen.getByRole('progressbar')).toBeInTheDocument();
    expect(await screen.findByText('shell')).toBeInTheDocument();
    expect(screen.queryByRole('dialog')).not.toBeInTheDocument();
  });

  it.each([
    ['absent', {}],
    ['0', { eulaAcceptedVersion: 0 }],
    ['2', { eulaAcceptedVersion: 2 }],
    ['the text "1"', { eulaAcceptedVersion: '1' }],
  ])('asks for consent when the stored version is %s', async (_name, store) => {
    installFakeHost({ store });
    renderGate();
    expect(await screen.findByRole('dialog')).toBeInTheDocument();
    expect(screen.getByText('「ゼントロバスク」利用規約および免責事項')).toBeInTheDocument();
    expect(screen.queryByText('shell')).not.toBeInTheDocument();
  });

  it('asks for consent and warns when the store cannot be read', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const host = installFakeHost();
    host.handle('plugin:store|load', () => {
      throw 'store broken';
    });
    renderGate();
    expect(await screen.findByRole('dialog')).toBeInTheDocument();
    expect(warn).toHaveBeenCalledWith('[eula] failed to read accepted version:', 'store broken');
  });

  it('accepts only with the box ticked, stores 1 beside the other keys and reports once', async () => {
    const host = installFakeHost({ store: { dataDir: '/rec', registeredSymbols: ['7203'] } });
    const user = userEvent.setup();
    renderGate();
    const accept = await screen.findByRole('button', { name: ACCEPT });
    expect(accept).toBeDisabled();
    await user.click(screen.getByLabelText(CONSENT));
    expect(accept).toBeEnabled();
    await user.click(screen.getByLabelText(CONSENT));
    expect(accept).toBeDisabled();
    await user.keyboard('{Escape}');
    expect(screen.getByRole('dialog')).toBeInTheDocument();

    await user.click(screen.getByLabelText(CONSENT));
    await user.click(accept);
    expect(await screen.findByText('shell')).toBeInTheDocument();
    expect(Object.fromEntries(host.store)).toEqual({
      dataDir: '/rec',
      registeredSymbols: ['7203'],
      eulaAcceptedVersion: 1,
    });
    expect(host.callsOf('plugin:store|save')).toHaveLength(1);
    expect(host.callsOf('report_eula_accepted')).toEqual([{ version: 1 }]);
  });

  it('opens even when saving and reporting fail', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const host = installFakeHost();
    host.handle('plugin:store|save', () => {
      throw 'disk full';
    });
    host.handle('report_eula_accepted', () => {
      throw 'offline';
    });
    const user = userEvent.setup();
    renderGate();
    await user.click(await screen.findByLabelText(CONSENT));
    await user.click(screen.getByRole('button', { name: ACCEPT }));
    expect(await screen.findByText('shell')).toBeInTheDocument();
    expect(warn).toHaveBeenCalledWith('[eula] failed to persist acceptance:', 'disk full');
  });

  it('declines by exiting with code 0 and writes nothing', async () => {
    const host = installFakeHost();
    host.handle('plugin:process|exit', () => null);
    const close = vi.spyOn(window, 'close').mockImplementation(() => {});
    const user = userEvent.setup();
    renderGate();
    await user.click(await screen.findByRole('button', { name: DECLINE }));
    await waitFor(() => expect(host.callsOf('plugin:process|exit')).toEqual([{ code: 0 }]));
    expect(close).not.toHaveBeenCalled();
    expect(host.callsOf('plugin:store|set')).toEqual([]);
    expect(host.callsOf('plugin:store|save')).toEqual([]);
  });

  it('closes the window when the exit request fails', async () => {
    const host = installFakeHost();
    host.handle('plugin:process|exit', () => {
      throw 'not allowed';
    });
    const close = vi.spyOn(window, 'close').mockImplementation(() => {});
    const user = userEvent.setup();
    renderGate();
    await user.click(await screen.findByRole('button', { name: DECLINE }));
    await waitFor(() => expect(close).toHaveBeenCalledTimes(1));
  });
});
