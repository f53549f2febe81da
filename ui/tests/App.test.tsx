import { act, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { App } from '../src/components/App';
import { BEAT_MS } from '../src/lib/beat';
import type { ConnectionSummary, PollFunction, WriteOp } from '../src/backend/types';
import { emptyMap, master, poll, scriptedBackend, slave } from './scripted';

const readBlob = (blob: Blob) =>
  new Promise<unknown>((resolve) => {
    const reader = new FileReader();
    reader.onload = () => resolve(reader.result);
    reader.readAsText(blob);
  });
const statusbar = () => document.querySelector('.statusbar') as HTMLElement;
const centre = () => document.querySelector('.center') as HTMLElement;

async function mount(script: ReturnType<typeof scriptedBackend>) {
  const view = render(<App backend={script.backend} />);
  await waitFor(() => expect(script.backend.listConnections).toHaveBeenCalled());
  await act(async () => {});
  return view;
}

describe('App refresh and selection', () => {
  it('selects the first master at start and shows its polls, live mode', async () => {
    const script = scriptedBackend({ conns: [slave(1), master(2, 'Field master'), master(3)], polls: { 2: [poll(1)], 3: [poll(9)] } });
    await mount(script);
    expect(await screen.findByText('poll 1')).toBeInTheDocument();
    expect(script.backend.getPolls.mock.calls).toEqual([[2], [3]]);
    expect(within(statusbar()).getByText('Field master — running')).toBeInTheDocument();
    expect(screen.getByText('LIVE').className).toBe('mode-pill mode-live');
    expect(within(statusbar()).getByText('transport: live')).toBeInTheDocument();
    expect(document.querySelector('.conn-row.is-selected')).toHaveTextContent('Field master');
  });

  it('shows demo mode when the backend is the demo', async () => {
    await mount(scriptedBackend({ isMock: true }));
    expect(screen.getByText('DEMO DATA').className).toBe('mode-pill mode-demo');
    expect(within(statusbar()).getByText('transport: simulated')).toBeInTheDocument();
  });

  it.each<[string, ConnectionSummary[], number, string]>([
    ['the first master', [master(1), slave(2), master(3)], 1, 'master 3'],
    ['the first connection when only slaves remain', [master(1), slave(2), slave(3)], 1, 'slave 2'],
    ['nothing when the list empties', [master(1)], 1, 'no selection'],
  ])('after the selection is removed it moves to %s', async (_label, conns, removed, shown) => {
    const script = scriptedBackend({ conns });
    await mount(script);
    const row = screen.getAllByTitle('Remove')[0]!;
    await userEvent.click(row);
    await waitFor(() => expect(within(statusbar()).getByText(new RegExp(`^${shown}`))).toBeInTheDocument());
    expect(script.backend.removeConnection).toHaveBeenCalledWith(removed);
    if (shown === 'no selection') expect(screen.getByText('No connection selected')).toBeInTheDocument();
  });

  it('keeps a selection that the new list no longer holds', async () => {
    const script = scriptedBackend({ conns: [master(1), master(2)] });
    await mount(script);
    await userEvent.click(screen.getByText('master 2'));
    script.state.conns = [master(1)];
    act(() => script.emit({ type: 'conn_state', conn: 2, state: 'stopped' }));
    await waitFor(() => expect(script.backend.listConnections).toHaveBeenCalledTimes(2));
    await act(async () => {});
    expect(within(statusbar()).getByText('no selection')).toBeInTheDocument();
    expect(screen.getByText('No connection selected')).toBeInTheDocument();
  });

  it.each([
    [[master(1, 'a', true)], '1 connection · 1 running'],
    [[], '0 connections · 0 running'],
    [[master(1, 'a', true), slave(2, 'b', false)], '2 connections · 1 running'],
  ])('the tree foot of %j reads %s', async (conns, text) => {
    await mount(scriptedBackend({ conns }));
    expect(document.querySelector('.tree-foot')).toHaveTextContent(text);
  });

  it('leaves the list as it was when a start fails', async () => {
    const script = scriptedBackend({ conns: [master(1, 'a', false)] });
    script.backend.startConnection.mockRejectedValueOnce('could not connect');
    await mount(script);
    await userEvent.click(screen.getByTitle('Start'));
    await act(async () => {});
    expect(script.backend.listConnections).toHaveBeenCalledTimes(1);
    expect(within(statusbar()).getByText('ready')).toBeInTheDocument();
  });

  it('does not select a row through its action buttons', async () => {
    const script = scriptedBackend({ conns: [master(1), master(2)] });
    await mount(script);
    await userEvent.click(screen.getAllByTitle('Stop')[1]!);
    await waitFor(() => expect(script.backend.stopConnection).toHaveBeenCalledWith(2));
    expect(document.querySelector('.conn-row.is-selected')).toHaveTextContent('master 1');
  });
});

describe('App events', () => {
  it('keeps 400 traffic lines while the frame count goes on', async () => {
    const script = scriptedBackend({ conns: [master(1, 'Field master')] });
    await mount(script);
    act(() => {
      for (let i = 0; i < 401; i++) script.emit({ type: 'traffic', conn: 1, dir: 'tx', hex: `00 ${i}`, note: `n${i}` });
    });
    // The lines are drawn in more than one flush; the last line ends it.
    expect(await screen.findByText('n400', undefined, { timeout: 15000 })).toBeInTheDocument();
    expect(screen.getByText('400 frames · live')).toBeInTheDocument();
    expect(within(statusbar()).getByText('frames 401')).toBeInTheDocument();
    expect(document.querySelectorAll('.tline')).toHaveLength(400);
    expect(screen.queryByText('n0')).toBeNull();
    expect(document.querySelector('.tline')).toHaveTextContent('n1');
    expect([...document.querySelectorAll('.tline')].at(-1)).toHaveTextContent('n400');
  });

  it('stores the latest outcome of every connection, selected or not', async () => {
    const script = scriptedBackend({ conns: [master(1), master(2)], polls: { 1: [poll(5)], 2: [poll(5)] } });
    await mount(script);
    act(() => {
      script.emit({ type: 'poll', conn: 2, poll_id: 5, outcome: { status: 'registers', values: [77] } });
      script.emit({ type: 'poll', conn: 1, poll_id: 5, outcome: { status: 'registers', values: [41] } });
      script.emit({ type: 'poll', conn: 1, poll_id: 5, outcome: { status: 'registers', values: [42] } });
    });
    expect(await screen.findByText('42')).toBeInTheDocument();
    await userEvent.click(screen.getByText('master 2'));
    expect(await screen.findByText('77')).toBeInTheDocument();
  });

  it('draws what comes until the first live value at once, and what comes later together on the next beat', async () => {
    const script = scriptedBackend({ conns: [master(1)], polls: { 1: [poll(5)] } });
    await mount(script);
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'setInterval', 'clearInterval', 'Date', 'performance'] });
    try {
      act(() => script.emit({ type: 'traffic', conn: 1, dir: 'tx', hex: '00 01', note: 'early line' }));
      await act(async () => vi.advanceTimersByTime(0));
      expect(screen.getByText('early line')).toBeInTheDocument();
      act(() => script.emit({ type: 'poll', conn: 1, poll_id: 5, outcome: { status: 'registers', values: [41] } }));
      await act(async () => vi.advanceTimersByTime(0));
      expect(screen.getByText('41')).toBeInTheDocument();
      await act(async () => vi.advanceTimersByTime(100));
      act(() => {
        script.emit({ type: 'traffic', conn: 1, dir: 'rx', hex: '00 01', note: 'late line' });
        script.emit({ type: 'poll', conn: 1, poll_id: 5, outcome: { status: 'registers', values: [42] } });
      });
      await act(async () => vi.advanceTimersByTime(BEAT_MS - 101));
      expect(screen.queryByText('42')).toBeNull();
      expect(screen.queryByText('late line')).toBeNull();
      await act(async () => vi.advanceTimersByTime(1));
      expect(screen.getByText('42')).toBeInTheDocument();
      expect(screen.getByText('late line')).toBeInTheDocument();
      expect(within(statusbar()).getByText('frames 2')).toBeInTheDocument();
    } finally {
      vi.useRealTimers();
    }
  });

  it.each([
    ['an accepted write', { ok: true, text: 'write accepted' }, 'write accepted'],
    ['a refused write', { ok: false, text: 'device rejected write: ILLEGAL DATA VALUE' }, 'write failed: device rejected write: ILLEGAL DATA VALUE'],
  ])('shows %s in the status bar', async (_label, result, text) => {
    const script = scriptedBackend({ conns: [master(1)] });
    await mount(script);
    act(() => script.emit({ type: 'write_result', conn: 1, ...result }));
    expect(within(statusbar()).getByText(text)).toBeInTheDocument();
  });

  // A write goes out only for a whole address and a whole value from -32768 to 65535; the address
  // as typed, never wrapped, so the backend refuses what lies outside the register space.
  it.each<[PollFunction, string, string, WriteOp | null, string]>([
    ['read_holding', '5', '-1', { op: 'register', addr: 5, value: 65535 }, 'ready'],
    ['read_input', ' 0x10 ', '0b11', { op: 'register', addr: 16, value: 3 }, 'ready'],
    ['read_holding', '1e3', '-32768', { op: 'register', addr: 1000, value: 32768 }, 'ready'],
    ['read_holding', '4294967297', '65535', { op: 'register', addr: 4294967297, value: 65535 }, 'ready'],
    ['read_holding', '-3', '0', { op: 'register', addr: -3, value: 0 }, 'ready'],
    ['read_holding', 'abc', '1', null, 'write failed: address "abc" is not a number'],
    ['read_holding', '  ', '1', null, 'write failed: address is empty'],
    ['read_holding', '12.5', '1', null, 'write failed: address "12.5" is not a whole number'],
    ['read_holding', '-Infinity', 'abc', null, 'write failed: address "-Infinity" is infinite'],
    ['read_holding', '1', 'abc', null, 'write failed: value "abc" is not a number'],
    ['read_holding', '1', '', null, 'write failed: value is empty'],
    ['read_holding', '1', 'Infinity', null, 'write failed: value "Infinity" is infinite'],
    ['read_holding', '1', '12.9', null, 'write failed: value "12.9" is not a whole number'],
    ['read_holding', '1', '-1.5', null, 'write failed: value "-1.5" is not a whole number'],
    ['read_holding', '1', '70000', null, 'write failed: value "70000" is out of range -32768 to 65535'],
    ['read_holding', '1', '-32769', null, 'write failed: value "-32769" is out of range -32768 to 65535'],
    ['read_holding', '1e20', '1', null, 'write failed: address "1e20" is too large'],
    ['read_coils', '0x7', 'Set ON', { op: 'coil', addr: 7, on: true }, 'ready'],
    ['read_coils', '4294967297', 'Set OFF', { op: 'coil', addr: 4294967297, on: false }, 'ready'],
    ['read_coils', '', 'Set ON', null, 'write failed: address is empty'],
    ['read_coils', '2.5', 'Set OFF', null, 'write failed: address "2.5" is not a whole number'],
  ])('with a %s poll, address %j and %j writes %j, status %j', async (fn, addr, valueOrButton, op, status) => {
    const script = scriptedBackend({ conns: [master(1)], polls: { 1: [poll(1, fn)] } });
    await mount(script);
    const retype = async (name: string, text: string) => {
      const field = await screen.findByRole('textbox', { name });
      await userEvent.clear(field);
      if (text) await userEvent.type(field, text);
    };
    await retype('address', addr);
    if (fn === 'read_coils') {
      await userEvent.click(screen.getByText(valueOrButton));
    } else {
      await retype('value', valueOrButton);
      await userEvent.click(screen.getByText('Send (FC06)'));
    }
    expect(script.backend.writeValue.mock.calls).toEqual(op ? [[1, op]] : []);
    expect(within(statusbar()).getByText(status)).toBeInTheDocument();
  });

  it('shows a rejected write call with its error text', async () => {
    const script = scriptedBackend({ conns: [master(1)], polls: { 1: [poll(1)] } });
    script.backend.writeValue.mockRejectedValueOnce('invalid value: integer `65536`, expected u16');
    await mount(script);
    const address = await screen.findByRole('textbox', { name: 'address' });
    await userEvent.clear(address);
    await userEvent.type(address, '65536');
    await userEvent.click(screen.getByText('Send (FC06)'));
    expect(script.backend.writeValue).toHaveBeenCalledWith(1, { op: 'register', addr: 65536, value: 0 });
    expect(await within(statusbar()).findByText('write failed: invalid value: integer `65536`, expected u16')).toBeInTheDocument();
  });

  it('ignores events of unknown types', async () => {
    const script = scriptedBackend({ conns: [master(1)] });
    await mount(script);
    act(() => script.emit({ type: 'other' } as never));
    expect(within(statusbar()).getByText('ready')).toBeInTheDocument();
  });

  it('ends its subscriptions when unmounted', async () => {
    const script = scriptedBackend();
    const view = await mount(script);
    expect([script.handlers.size, script.saveFailedHandlers.size]).toEqual([1, 1]);
    view.unmount();
    expect([script.handlers.size, script.saveFailedHandlers.size]).toEqual([0, 0]);
  });
});

describe('App slave map', () => {
  beforeEach(() => vi.useFakeTimers({ shouldAdvanceTime: true }));
  afterEach(() => vi.useRealTimers());

  it('polls the selected slave, restarts on a refresh and pauses while a cell is edited', async () => {
    const script = scriptedBackend({ conns: [slave(4)], map: { ...emptyMap(), holding: [{ start: 0, values: [5] }] } });
    await mount(script);
    const cell = await screen.findByDisplayValue('5');
    const fetches = () => script.backend.getSlaveMap.mock.calls.length;
    expect(fetches()).toBe(1);
    await act(async () => vi.advanceTimersByTime(700));
    expect(fetches()).toBe(2);
    act(() => script.emit({ type: 'conn_state', conn: 4, state: 'client 127.0.0.1:5000 connected' }));
    await act(async () => {});
    expect(fetches()).toBe(3);

    act(() => cell.focus());
    fireEvent.change(cell, { target: { value: '6' } });
    await act(async () => vi.advanceTimersByTime(2100));
    expect(fetches()).toBe(3);
    act(() => cell.blur());
    // leaving the changed cell commits (an edit, then its own fetch); the timer fetches again on its next tick
    await act(async () => {});
    expect(script.backend.setSlaveRegisters).toHaveBeenCalledWith(4, 'holding', 0, [6]);
    expect(fetches()).toBe(4);
    await act(async () => vi.advanceTimersByTime(700));
    expect(fetches()).toBe(5);
  });

  it('keeps the last map when a fetch fails and stops polling once a master is selected', async () => {
    const script = scriptedBackend({ conns: [slave(4), master(5)], map: { ...emptyMap(), coils: [{ start: 0, values: [true] }] } });
    await mount(script);
    await userEvent.click(screen.getByText('slave 4'));
    expect(await screen.findByText('ON')).toBeInTheDocument();
    script.backend.getSlaveMap.mockRejectedValueOnce('no connection 4');
    await act(async () => vi.advanceTimersByTime(700));
    expect(screen.getByText('ON')).toBeInTheDocument();
    await userEvent.click(screen.getByText('master 5'));
    const before = script.backend.getSlaveMap.mock.calls.length;
    await act(async () => vi.advanceTimersByTime(2100));
    expect(script.backend.getSlaveMap.mock.calls.length).toBe(before);
  });

  it('writes a bit and shows the map fetched right after', async () => {
    const script = scriptedBackend({ conns: [slave(4)], map: { ...emptyMap(), coils: [{ start: 0, values: [false, true] }] } });
    await mount(script);
    const on = await screen.findByText('ON');
    script.backend.setSlaveBits.mockImplementationOnce(async () => {
      script.state.map.coils[0]!.values[1] = false;
      return null;
    });
    await userEvent.click(on);
    expect(script.backend.setSlaveBits).toHaveBeenCalledWith(4, 'coils', 1, [false]);
    await waitFor(() => expect(screen.queryByText('ON')).toBeNull());
  });
});

describe('App actions', () => {
  it('creates and starts a connection from the dialog, then selects it', async () => {
    const script = scriptedBackend({ conns: [master(1)] });
    script.backend.addConnection.mockImplementationOnce(async () => {
      script.state.conns.push(slave(100, 'New connection', true));
      return 100;
    });
    await mount(script);
    await userEvent.click(screen.getByTitle('Add connection'));
    await userEvent.click(screen.getByText('TCP Slave'));
    await userEvent.click(screen.getByText('Create & start'));
    await waitFor(() => expect(document.querySelector('.modal')).toBeNull());
    expect(script.backend.addConnection.mock.calls[0]![0]).toMatchObject({ kind: 'tcp_slave', bind_port: 502 });
    expect(script.backend.startConnection).toHaveBeenCalledWith(100);
    await waitFor(() => expect(within(statusbar()).getByText('New connection — running')).toBeInTheDocument());
  });

  it('leaves the dialog open with its texts when the start fails', async () => {
    const script = scriptedBackend({ conns: [] });
    script.backend.startConnection.mockRejectedValueOnce('could not bind 0.0.0.0:502: Address already in use (os error 98)');
    await mount(script);
    await userEvent.click(screen.getByText('+ New connection'));
    const name = screen.getByDisplayValue('New connection');
    await userEvent.clear(name);
    await userEvent.type(name, 'Pump');
    await userEvent.click(screen.getByText('Create & start'));
    await act(async () => {});
    expect(screen.getByDisplayValue('Pump')).toBeInTheDocument();
    expect(script.backend.listConnections).toHaveBeenCalledTimes(1);
    expect(within(statusbar()).getByText('ready')).toBeInTheDocument();
  });

  it('offers the saved workspace as workspace.qlws', async () => {
    const script = scriptedBackend();
    const created: Blob[] = [];
    const names: string[] = [];
    URL.createObjectURL = vi.fn((blob: Blob) => {
      created.push(blob);
      return 'blob:workspace';
    });
    URL.revokeObjectURL = vi.fn();
    const click = vi.spyOn(HTMLAnchorElement.prototype, 'click').mockImplementation(function (this: HTMLAnchorElement) {
      names.push(this.download);
    });
    await mount(script);
    await userEvent.click(screen.getByText('Save workspace'));
    await waitFor(() => expect(within(statusbar()).getByText('workspace saved')).toBeInTheDocument());
    expect(names).toEqual(['workspace.qlws']);
    expect(created[0]!.type).toBe('application/json');
    expect(await readBlob(created[0]!)).toBe('{\n  "version": 1,\n  "connections": []\n}');
    expect(URL.revokeObjectURL).toHaveBeenCalledWith('blob:workspace');
    click.mockRestore();
  });

  it('says a save failed once the window reports it, until a later save is handed over', async () => {
    const script = scriptedBackend();
    URL.createObjectURL = vi.fn(() => 'blob:workspace');
    URL.revokeObjectURL = vi.fn();
    const click = vi.spyOn(HTMLAnchorElement.prototype, 'click').mockImplementation(() => {});
    await mount(script);
    const saved = async () => {
      await userEvent.click(screen.getByText('Save workspace'));
      await waitFor(() => expect(within(statusbar()).getByText('workspace saved')).toBeInTheDocument());
    };
    await saved();
    act(() => script.failSave('/home/u/Downloads/workspace.qlws: Not a directory (os error 20)'));
    expect(within(statusbar()).getByText('save failed: /home/u/Downloads/workspace.qlws: Not a directory (os error 20)')).toBeInTheDocument();
    expect(within(statusbar()).queryByText('workspace saved')).toBeNull();
    await saved();
    expect(within(statusbar()).queryByText(/^save failed/)).toBeNull();
    click.mockRestore();
  });

  it('shows the empty state and opens the dialog from it', async () => {
    await mount(scriptedBackend());
    expect(centre()).toHaveTextContent('No connection selected');
    await userEvent.click(screen.getByText('+ New connection'));
    expect(screen.getByRole('dialog')).toHaveTextContent('New connection');
  });
});
