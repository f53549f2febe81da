import { render, screen, waitFor } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { BackendContext } from '../src/components/BackendContext';
import { NewConnectionDialog } from '../src/components/NewConnectionDialog';
import type { SerialPortEntry } from '../src/backend/types';
import { scriptedBackend } from './scripted';

async function openDialog(ports: SerialPortEntry[] | 'reject' = []) {
  const script = scriptedBackend();
  if (ports === 'reject') script.backend.listSerialPorts.mockRejectedValueOnce('listing failed');
  else script.backend.listSerialPorts.mockResolvedValueOnce(ports);
  const onClose = vi.fn();
  const onCreate = vi.fn();
  render(
    <BackendContext.Provider value={script.backend}>
      <NewConnectionDialog onClose={onClose} onCreate={onCreate} />
    </BackendContext.Provider>,
  );
  await waitFor(() => expect(script.backend.listSerialPorts).toHaveBeenCalledWith());
  const created = () => onCreate.mock.calls.at(-1)?.[0];
  return { onClose, onCreate, created };
}

const field = (caption: string) => screen.getByText(caption, { selector: 'label' }).querySelector('input, select') as HTMLInputElement;
const captions = () => [...document.querySelectorAll('.form-grid > label')].map((l) => l.firstChild?.textContent);

async function retype(caption: string, text: string) {
  await userEvent.clear(field(caption));
  if (text) await userEvent.type(field(caption), text);
}

describe('NewConnectionDialog', () => {
  it('lays out each kind with its fields', async () => {
    await openDialog();
    expect([...document.querySelectorAll('.kind-opt')].map((b) => b.textContent)).toEqual(['TCP Master', 'TCP Slave', 'RTU Master']);
    expect(document.querySelector('.kind-opt.is-active')).toHaveTextContent('TCP Master');
    expect(captions()).toEqual(['Name', 'Host', 'Port', 'Unit ID', 'Timeout (ms)']);
    await userEvent.click(screen.getByText('RTU Master'));
    expect(captions()).toEqual(['Name', 'Serial port', 'Baud', 'Parity', 'Unit ID']);
    expect([...field('Parity').querySelectorAll('option')].map((o) => [o.value, o.textContent])).toEqual([
      ['none', 'None'], ['even', 'Even'], ['odd', 'Odd'],
    ]);
    await userEvent.click(screen.getByText('TCP Slave'));
    expect(captions()).toEqual(['Name', 'Bind port', 'Answer any unit ID']);
    expect(screen.getByText('Seeds 16 holding registers (0–15) you can edit live.')).toHaveClass('field-note');
    await userEvent.click(field('Answer any unit ID'));
    expect(captions()).toEqual(['Name', 'Bind port', 'Answer any unit ID', 'Unit ID']);
  });

  // Out of range goes to the backend as typed, to be refused there; a text that is no whole number
  // creates nothing and the dialog keeps it.
  it.each([
    ['256', 256],
    ['-1', -1],
    ['7.9', null],
    ['', null],
  ])('sends a unit id text of %j as %j', async (text, unit) => {
    const d = await openDialog();
    await retype('Unit ID', text);
    await userEvent.click(screen.getByText('Create & start'));
    if (unit === null) expect(d.onCreate).not.toHaveBeenCalled();
    else expect(d.onCreate.mock.calls).toEqual([[expect.objectContaining({ kind: 'tcp_master', unit_id: unit })]]);
    expect(field('Unit ID')).toHaveValue(text);
    expect(d.onClose).not.toHaveBeenCalled();
  });

  it('sends an empty port as 0 and keeps texts across kinds', async () => {
    const d = await openDialog();
    await retype('Port', '');
    await retype('Timeout (ms)', '250');
    await retype('Unit ID', '9');
    await userEvent.click(screen.getByText('TCP Slave'));
    expect(field('Bind port')).toHaveValue('');
    await userEvent.click(screen.getByText('Create & start'));
    expect(d.created()).toMatchObject({ kind: 'tcp_slave', bind_host: '0.0.0.0', bind_port: 0, unit_id: null });
    await userEvent.click(screen.getByText('RTU Master'));
    await userEvent.click(screen.getByText('Create & start'));
    expect(d.created()).toMatchObject({ kind: 'rtu_master', timeout_ms: 250, unit_id: 9, port: 'COM1' });
  });

  it.each<[string, SerialPortEntry[] | 'reject', string[], string]>([
    ['no ports', [], ['no ports found'], 'COM1'],
    ['a failed listing', 'reject', ['no ports found'], 'COM1'],
    [
      'listed ports, the first chosen',
      [{ name: '/dev/ttyUSB0', description: 'FTDI USB Serial (0403:6001)' }, { name: '/dev/ttyS0', description: 'PCI' }],
      ['/dev/ttyUSB0 — FTDI USB Serial (0403:6001)', '/dev/ttyS0 — PCI'],
      '/dev/ttyUSB0',
    ],
  ])('offers %s for an RTU master', async (_label, ports, options, sent) => {
    const d = await openDialog(ports);
    await userEvent.click(screen.getByText('RTU Master'));
    await waitFor(() => expect([...field('Serial port').querySelectorAll('option')].map((o) => o.textContent)).toEqual(options));
    await userEvent.click(screen.getByText('Create & start'));
    expect(d.created()).toMatchObject({ kind: 'rtu_master', port: sent, data_bits: 8, stop_bits: 1, parity: 'none', baud: 9600 });
  });

  it('closes from the backdrop, the cross and Cancel, but not from inside', async () => {
    const d = await openDialog();
    await userEvent.click(screen.getByRole('dialog'));
    expect(d.onClose).not.toHaveBeenCalled();
    await userEvent.click(document.querySelector('.modal-backdrop')!);
    await userEvent.click(screen.getByText('✕'));
    await userEvent.click(screen.getByText('Cancel'));
    expect(d.onClose).toHaveBeenCalledTimes(3);
    expect(d.onCreate).not.toHaveBeenCalled();
  });
});
