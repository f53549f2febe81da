import { render, screen, waitFor } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { BackendContext } from '../src/components/BackendContext';
import { NewConnectionDialog } from '../src/components/NewConnectionDialog';
import type { Mock } from 'vitest';
import type { ConnectionDef, PollDef, SerialPortEntry } from '../src/backend/types';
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

const POLL: PollDef = { id: 1, name: 'Block 1', function: 'read_holding', start: 0, qty: 10, interval_ms: 1000, enabled: true };
const TCP_MASTER: ConnectionDef = {
  kind: 'tcp_master', name: 'New connection', host: '127.0.0.1', port: 502, unit_id: 1, timeout_ms: 1000, polls: [POLL],
};
const RTU_MASTER: ConnectionDef = {
  kind: 'rtu_master', name: 'New connection', port: 'COM1', baud: 9600, data_bits: 8, parity: 'none', stop_bits: 1,
  unit_id: 1, timeout_ms: 1000, polls: [POLL],
};
const TCP_SLAVE: ConnectionDef = {
  kind: 'tcp_slave', name: 'New connection', bind_host: '0.0.0.0', bind_port: 502, unit_id: null,
  map: { holding: [{ start: 0, values: [0, 10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110, 120, 130, 140, 150] }], input: [], coils: [], discrete: [] },
};

/** A caption and the text typed into its field, or the text of a button or check box clicked. */
type Step = [caption: string, text: string] | string;

// Equality alone ignores the order of members, which the definition sent as JSON keeps.
function expectSent(onCreate: Mock, def: ConnectionDef) {
  expect(onCreate.mock.calls).toStrictEqual([[def]]);
  expect(JSON.stringify(onCreate.mock.calls[0]![0])).toBe(JSON.stringify(def));
}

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
  // creates nothing and the dialog keeps it. Only the fields of the kind created count.
  it.each<[string, Step[], ConnectionDef | null]>([
    ['a port past 32 bits', [['Port', '4294967298']], { ...TCP_MASTER, port: 4294967298 }],
    ['a timeout past 32 bits', [['Timeout (ms)', '4294967297']], { ...TCP_MASTER, timeout_ms: 4294967297 }],
    ['a negative port', [['Port', '-1']], { ...TCP_MASTER, port: -1 }],
    ['prefixed numbers', [['Port', '0x1F6'], ['Timeout (ms)', ' 0o17 ']], { ...TCP_MASTER, port: 502, timeout_ms: 15 }],
    ['an exponent', [['Timeout (ms)', '2.5e3']], { ...TCP_MASTER, timeout_ms: 2500 }],
    ['a blank port', [['Port', ' ']], { ...TCP_MASTER, port: 0 }],
    ['a blank timeout', [['Timeout (ms)', '  ']], { ...TCP_MASTER, timeout_ms: 0 }],
    ['a port of 12abc', [['Port', '12abc']], null],
    ['a timeout of 7.5', [['Timeout (ms)', '7.5']], null],
    ['an infinite timeout', [['Timeout (ms)', 'Infinity']], null],
    ['a timeout of 1e400', [['Timeout (ms)', '1e400']], null],
    ['a unit id of 256', [['Unit ID', '256']], { ...TCP_MASTER, unit_id: 256 }],
    ['a unit id of -1', [['Unit ID', '-1']], { ...TCP_MASTER, unit_id: -1 }],
    ['a unit id of 7.9', [['Unit ID', '7.9']], null],
    ['an empty unit id', [['Unit ID', '']], { ...TCP_MASTER, unit_id: 0 }],
    ['a baud left on the RTU form', ['RTU Master', ['Baud', '12abc'], 'TCP Master'], TCP_MASTER],
    ['an RTU baud past 32 bits', ['RTU Master', ['Baud', '4294967297']], { ...RTU_MASTER, baud: 4294967297 }],
    ['a negative RTU baud', ['RTU Master', ['Baud', '-9600']], { ...RTU_MASTER, baud: -9600 }],
    ['an RTU baud of 7.5', ['RTU Master', ['Baud', '7.5']], null],
    ['an empty RTU baud', ['RTU Master', ['Baud', '']], { ...RTU_MASTER, baud: 0 }],
    ['a blank RTU unit id', ['RTU Master', ['Unit ID', ' ']], { ...RTU_MASTER, unit_id: 0 }],
    ['a blank timeout, then RTU', [['Timeout (ms)', ' '], 'RTU Master'], { ...RTU_MASTER, timeout_ms: 0 }],
    [
      'a timeout and unit typed for a TCP master, then RTU',
      [['Timeout (ms)', '250'], ['Unit ID', '9'], 'RTU Master'],
      { ...RTU_MASTER, unit_id: 9, timeout_ms: 250 },
    ],
    ['a timeout past 32 bits, then RTU', [['Timeout (ms)', '4294967297'], 'RTU Master'], { ...RTU_MASTER, timeout_ms: 4294967297 }],
    ['a timeout of 12abc, then RTU', [['Timeout (ms)', '12abc'], 'RTU Master'], null],
    ['a port of 12abc, then RTU', [['Port', '12abc'], 'RTU Master'], RTU_MASTER],
    ['a port typed for a TCP master, then a slave', [['Port', '1502'], 'TCP Slave'], { ...TCP_SLAVE, bind_port: 1502 }],
    ['a slave bind port past 32 bits', ['TCP Slave', ['Bind port', '4294967298']], { ...TCP_SLAVE, bind_port: 4294967298 }],
    ['a slave bind port of 0', ['TCP Slave', ['Bind port', '0']], { ...TCP_SLAVE, bind_port: 0 }],
    ['a slave bind port of 12abc', ['TCP Slave', ['Bind port', '12abc']], null],
    ['an empty slave bind port', ['TCP Slave', ['Bind port', '']], { ...TCP_SLAVE, bind_port: 0 }],
    ['a blank slave unit id', ['TCP Slave', 'Answer any unit ID', ['Unit ID', ' ']], { ...TCP_SLAVE, unit_id: 0 }],
    [
      'master texts no slave uses',
      [['Unit ID', '7.9'], ['Timeout (ms)', 'abc'], 'RTU Master', ['Baud', 'x'], 'TCP Slave'],
      TCP_SLAVE,
    ],
    ['a slave unit id of -1', ['TCP Slave', 'Answer any unit ID', ['Unit ID', '-1']], { ...TCP_SLAVE, unit_id: -1 }],
    ['a slave unit id of 7.9', ['TCP Slave', 'Answer any unit ID', ['Unit ID', '7.9']], null],
  ])('creating after %s', async (_label, steps, def) => {
    const d = await openDialog();
    for (const step of steps) {
      if (typeof step === 'string') await userEvent.click(screen.getByText(step));
      else await retype(...step);
    }
    await userEvent.click(screen.getByText('Create & start'));
    if (def === null) expect(d.onCreate).not.toHaveBeenCalled();
    else expectSent(d.onCreate, def);
    for (const step of steps) {
      if (typeof step !== 'string' && screen.queryByText(step[0], { selector: 'label' })) expect(field(step[0])).toHaveValue(step[1]);
    }
    expect(d.onClose).not.toHaveBeenCalled();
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
