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
} from './types';

/** What the application shell installs in the window before the page's script runs. */
export interface ShellIpc {
  invoke(cmd: string, args: Record<string, unknown>): Promise<unknown>;
  transformCallback(fn: (record: unknown) => void): number;
  runCallback(id: number, payload: unknown): void;
}

export interface ShellEvents {
  unregisterListener(event: string, listenerId: number): void;
}

export interface ShellWindow {
  __QUELMAR_IPC__?: ShellIpc;
  __QUELMAR_EVENTS__?: ShellEvents;
}

const UI_EVENT = 'ui-event';
// Emitted by the window when it could not write a saved workspace; the payload is the failure's text.
const SAVE_FAILED = 'save-failed';

/** Reaches the real backend through the shell's bridge; adds no timeout, retry or translation. */
export class IpcBackend implements Backend {
  readonly isMock = false;

  constructor(private readonly win: ShellWindow) {}

  private call<T>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
    // A bridge that throws instead of rejecting must still give the caller a rejected promise.
    return new Promise<T>((resolve, reject) => {
      const ipc = this.win.__QUELMAR_IPC__;
      if (!ipc) throw new Error('the application bridge is missing');
      ipc.invoke(cmd, args).then((v) => resolve(v as T), reject);
    });
  }

  listConnections() {
    return this.call<ConnectionSummary[]>('list_connections');
  }
  getPolls(id: number) {
    return this.call<PollDef[]>('get_polls', { id });
  }
  addConnection(def: ConnectionDef) {
    return this.call<number>('add_connection', { def });
  }
  removeConnection(id: number) {
    return this.call<null>('remove_connection', { id });
  }
  startConnection(id: number) {
    return this.call<null>('start_connection', { id });
  }
  stopConnection(id: number) {
    return this.call<null>('stop_connection', { id });
  }
  writeValue(id: number, op: WriteOp) {
    return this.call<null>('write_value', { id, op });
  }
  setPolls(id: number, polls: PollDef[]) {
    return this.call<null>('set_polls', { id, polls });
  }
  listSerialPorts() {
    return this.call<SerialPortEntry[]>('list_serial_ports');
  }
  seedDemo() {
    return this.call<null>('seed_demo');
  }
  saveWorkspace() {
    return this.call<string>('save_workspace');
  }
  loadWorkspace(json: string) {
    return this.call<null>('load_workspace', { json });
  }
  getSlaveMap(id: number) {
    return this.call<MapDef>('get_slave_map', { id });
  }
  setSlaveRegisters(id: number, table: RegisterTable, start: number, values: number[]) {
    return this.call<null>('set_slave_registers', { id, table, start, values });
  }
  setSlaveBits(id: number, table: BitTable, start: number, values: boolean[]) {
    return this.call<null>('set_slave_bits', { id, table, start, values });
  }

  onEvent(handler: EventHandler): () => void {
    return this.listen(UI_EVENT, (payload) => handler(payload as UiEvent));
  }

  onSaveFailed(handler: (detail: string) => void): () => void {
    return this.listen(SAVE_FAILED, (payload) => handler(payload as string));
  }

  /** Hands the payload of every `event` the shell emits to `handler` until the returned stop. */
  private listen(event: string, handler: (payload: unknown) => void): () => void {
    let unsubscribed = false;
    let stop: (() => void) | null = null;
    const ipc = this.win.__QUELMAR_IPC__;
    if (!ipc) return () => {};
    const handlerId = ipc.transformCallback((record) => {
      if (!unsubscribed) handler((record as { payload: unknown }).payload);
    });
    this.call<number>('event:listen', { event, target: 'any', handler: handlerId }).then(
      (listenerId) => {
        const stopListening = () => {
          this.win.__QUELMAR_EVENTS__?.unregisterListener(event, listenerId);
          this.call('event:unlisten', { event, eventId: listenerId }).catch(() => {});
        };
        if (unsubscribed) stopListening();
        else stop = stopListening;
      },
      // Without a listener no events arrive; there is nothing the page could show about it.
      () => {},
    );
    return () => {
      unsubscribed = true;
      if (stop) stop();
    };
  }
}
