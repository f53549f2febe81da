import type {
  Backend,
  BitTable,
  ConnectionDef,
  ConnectionSummary,
  EventHandler,
  MapDef,
  PollDef,
  RegisterTable,
  SerialPortEntry,
  UiEvent,
  WriteOp,
} from '../src/backend/types';

export const master = (id: number, name = `master ${id}`, running = true): ConnectionSummary => ({
  id,
  name,
  kind: 'tcp_master',
  running,
  detail: `127.0.0.1:502 unit ${id}`,
});

export const slave = (id: number, name = `slave ${id}`, running = true): ConnectionSummary => ({
  id,
  name,
  kind: 'tcp_slave',
  running,
  detail: `0.0.0.0:${1500 + id}`,
});

export const poll = (id: number, fn: PollDef['function'] = 'read_holding', start = 0, qty = 8): PollDef => ({
  id,
  name: `poll ${id}`,
  function: fn,
  start,
  qty,
  interval_ms: 700,
  enabled: true,
});

export const emptyMap = (): MapDef => ({ holding: [], input: [], coils: [], discrete: [] });

/**
 * A backend whose answers the test sets: a connection list, polls per id and a slave map. Every
 * method is a spy; a test replaces one with mockRejectedValueOnce and the like to script failures.
 */
export function scriptedBackend(opts: { conns?: ConnectionSummary[]; polls?: Record<number, PollDef[]>; map?: MapDef; isMock?: boolean } = {}) {
  const state = {
    conns: opts.conns ?? [],
    polls: opts.polls ?? {},
    map: opts.map ?? emptyMap(),
    nextId: 100,
  };
  const handlers = new Set<EventHandler>();
  const saveFailedHandlers = new Set<(detail: string) => void>();
  const backend = {
    isMock: opts.isMock ?? false,
    listConnections: vi.fn(async () => state.conns.map((c) => ({ ...c }))),
    getPolls: vi.fn(async (id: number) => state.polls[id] ?? []),
    addConnection: vi.fn(async (_def: ConnectionDef) => state.nextId++),
    removeConnection: vi.fn(async (id: number) => {
      state.conns = state.conns.filter((c) => c.id !== id);
      return null;
    }),
    startConnection: vi.fn(async (_id: number) => null),
    stopConnection: vi.fn(async (_id: number) => null),
    writeValue: vi.fn(async (_id: number, _op: WriteOp) => null),
    setPolls: vi.fn(async (_id: number, _polls: PollDef[]) => null),
    listSerialPorts: vi.fn(async (): Promise<SerialPortEntry[]> => []),
    seedDemo: vi.fn(async () => null),
    saveWorkspace: vi.fn(async () => '{\n  "version": 1,\n  "connections": []\n}'),
    loadWorkspace: vi.fn(async (_json: string) => null),
    getSlaveMap: vi.fn(async (_id: number) => structuredClone(state.map)),
    setSlaveRegisters: vi.fn(async (_id: number, _table: RegisterTable, _start: number, _values: number[]) => null),
    setSlaveBits: vi.fn(async (_id: number, _table: BitTable, _start: number, _values: boolean[]) => null),
    onEvent: vi.fn((handler: EventHandler) => {
      handlers.add(handler);
      return () => handlers.delete(handler);
    }),
    onSaveFailed: vi.fn((handler: (detail: string) => void) => {
      saveFailedHandlers.add(handler);
      return () => saveFailedHandlers.delete(handler);
    }),
  } satisfies Backend;
  const emit = (event: UiEvent) => handlers.forEach((h) => h(event));
  /** The window could not write the file of a save: `detail` is its "{path}: {reason}". */
  const failSave = (detail: string) => saveFailedHandlers.forEach((h) => h(detail));
  return { backend, state, emit, handlers, failSave, saveFailedHandlers };
}
