import { chooseBackend } from '../src/backend/choose';
import { IpcBackend, type ShellWindow } from '../src/backend/ipc';
import { MockBackend } from '../src/backend/mock';

/** A stand-in for the shell's bridge: records calls and lets the test settle event:listen. */
function fakeShell(answers: Record<string, unknown> = {}) {
  const calls: [string, unknown][] = [];
  const callbacks = new Map<number, (record: unknown) => void>();
  const unregistered: [string, number][] = [];
  let settleListen: (id: number) => void = () => {};
  const win: ShellWindow = {
    __QUELMAR_IPC__: {
      invoke(cmd, args) {
        calls.push([cmd, args]);
        if (cmd === 'event:listen') return new Promise((resolve) => (settleListen = resolve));
        if (cmd in answers) {
          const a = answers[cmd];
          return a instanceof Error ? Promise.reject(a.message) : Promise.resolve(a);
        }
        return Promise.resolve(null);
      },
      transformCallback(fn) {
        const id = callbacks.size + 1;
        callbacks.set(id, fn);
        return id;
      },
      runCallback(id, payload) {
        callbacks.get(id)?.(payload);
      },
    },
    __QUELMAR_EVENTS__: { unregisterListener: (event, id) => unregistered.push([event, id]) },
  };
  return { win, calls, unregistered, listen: (id: number) => settleListen(id) };
}

const flush = () => new Promise((resolve) => setTimeout(resolve, 0));

describe('IpcBackend', () => {
  it('calls each command with its argument object', async () => {
    const shell = fakeShell({ list_connections: [], save_workspace: '{}' });
    const b = new IpcBackend(shell.win);
    const op = { op: 'register' as const, addr: 1, value: 2 };
    await b.listConnections();
    await b.getPolls(4);
    await b.removeConnection(4);
    await b.startConnection(4);
    await b.stopConnection(4);
    await b.writeValue(4, op);
    await b.setPolls(4, []);
    await b.listSerialPorts();
    await b.seedDemo();
    expect(await b.saveWorkspace()).toBe('{}');
    await b.loadWorkspace('{"version":1}');
    await b.getSlaveMap(4);
    await b.setSlaveRegisters(4, 'holding', 3, [300]);
    await b.setSlaveBits(4, 'coils', 5, [false]);
    expect(shell.calls).toEqual([
      ['list_connections', {}],
      ['get_polls', { id: 4 }],
      ['remove_connection', { id: 4 }],
      ['start_connection', { id: 4 }],
      ['stop_connection', { id: 4 }],
      ['write_value', { id: 4, op }],
      ['set_polls', { id: 4, polls: [] }],
      ['list_serial_ports', {}],
      ['seed_demo', {}],
      ['save_workspace', {}],
      ['load_workspace', { json: '{"version":1}' }],
      ['get_slave_map', { id: 4 }],
      ['set_slave_registers', { id: 4, table: 'holding', start: 3, values: [300] }],
      ['set_slave_bits', { id: 4, table: 'coils', start: 5, values: [false] }],
    ]);
  });

  it('passes a rejection on unchanged', async () => {
    const shell = fakeShell({ start_connection: new Error('could not bind 0.0.0.0:502: Address in use (os error 98)') });
    await expect(new IpcBackend(shell.win).startConnection(1)).rejects.toBe(
      'could not bind 0.0.0.0:502: Address in use (os error 98)',
    );
  });

  it('rejects rather than throws when the bridge is gone', async () => {
    await expect(new IpcBackend({ __QUELMAR_EVENTS__: { unregisterListener() {} } }).listConnections()).rejects.toBeInstanceOf(Error);
  });

  it.each<[string, (b: IpcBackend, handler: (payload: unknown) => void) => () => void, unknown]>([
    ['ui-event', (b, handler) => b.onEvent(handler), { type: 'conn_state', conn: 1, state: 'stopped' }],
    ['save-failed', (b, handler) => b.onSaveFailed(handler), '/home/u/Downloads/workspace.qlws: Not a directory (os error 20)'],
  ])('hands %s payloads to the handler and stops through the shell', async (event, subscribe, payload) => {
    const shell = fakeShell();
    const got: unknown[] = [];
    const stop = subscribe(new IpcBackend(shell.win), (p) => got.push(p));
    expect(shell.calls).toEqual([['event:listen', { event, target: 'any', handler: 1 }]]);
    shell.listen(17);
    await flush();
    shell.win.__QUELMAR_IPC__!.runCallback(1, { event, id: 17, payload });
    expect(got).toEqual([payload]);
    stop();
    expect(shell.unregistered).toEqual([[event, 17]]);
    expect(shell.calls.at(-1)).toEqual(['event:unlisten', { event, eventId: 17 }]);
  });

  it('ends a subscription cancelled before listening has started, once the listener exists', async () => {
    const shell = fakeShell();
    const got: unknown[] = [];
    const stop = new IpcBackend(shell.win).onEvent((e) => got.push(e));
    stop();
    expect(shell.unregistered).toEqual([]);
    shell.listen(3);
    await flush();
    expect(shell.unregistered).toEqual([['ui-event', 3]]);
    expect(shell.calls.at(-1)).toEqual(['event:unlisten', { event: 'ui-event', eventId: 3 }]);
    shell.win.__QUELMAR_IPC__!.runCallback(1, { event: 'ui-event', id: 3, payload: {} });
    expect(got).toEqual([]);
  });
});

describe('chooseBackend', () => {
  it.each([
    ['either bridge object means the application window', { __QUELMAR_EVENTS__: { unregisterListener() {} } }, IpcBackend],
    ['a plain browser window gets the demo', {}, MockBackend],
    ['no window at all gets the demo', undefined, MockBackend],
  ])('%s', (_label, win, kind) => {
    vi.useFakeTimers();
    const b = chooseBackend(win as ShellWindow | undefined);
    expect(b).toBeInstanceOf(kind);
    expect(b.isMock).toBe(kind === MockBackend);
    vi.useRealTimers();
  });
});
