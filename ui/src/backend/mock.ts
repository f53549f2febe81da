import {
  DEMO_EXCEPTION_TEXT,
  coilsReplyPdu,
  hexOf,
  holdingReplyPdu,
  readCoilsPdu,
  readHoldingPdu,
  wrapMbap,
} from './frames';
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

const TICK_MS = 700;
const DEMO_MASTER = 2;
const DEMO_UNIT = 1;

const EMPTY_WORKSPACE = JSON.stringify({ version: 1, connections: [] }, null, 2);

function demoRows(): ConnectionSummary[] {
  return [
    { id: 1, name: 'Quelmar device', kind: 'tcp_slave', running: true, detail: '127.0.0.1:1502' },
    { id: 2, name: 'Field master', kind: 'tcp_master', running: true, detail: '127.0.0.1:1502 unit 1' },
  ];
}

function demoPolls(): PollDef[] {
  return [
    { id: 1, name: 'Process values', function: 'read_holding', start: 0, qty: 8, interval_ms: 700, enabled: true },
    { id: 2, name: 'Status coils', function: 'read_coils', start: 0, qty: 16, interval_ms: 1500, enabled: true },
    { id: 3, name: 'Diag block', function: 'read_holding', start: 9000, qty: 4, interval_ms: 2500, enabled: true },
  ];
}

function detailOf(def: ConnectionDef): string {
  switch (def.kind) {
    case 'tcp_master':
      return `${def.host}:${def.port} unit ${def.unit_id}`;
    case 'rtu_master':
      return `${def.port} ${def.baud}bps unit ${def.unit_id}`;
    default:
      return `${def.bind_host}:${def.bind_port}`;
  }
}

/** Writes into a fixed-length demo table; addresses past its end are dropped so it never grows. */
function store<T>(table: T[], addr: number, value: T) {
  if (Number.isInteger(addr) && addr >= 0 && addr < table.length) table[addr] = value;
}

const u16 = (v: number) => Number(v) & 0xffff;

/**
 * The page's stand-in backend outside the application window: demo tables in page memory and a
 * simulated master, connection 2, that polls them every 700 ms. Every promise is fulfilled.
 */
export class MockBackend implements Backend {
  readonly isMock = true;
  private readonly listeners = new Set<EventHandler>();
  private conns: ConnectionSummary[] = [];
  private nextId = 1;
  private tid = 1;
  private tick = 0;
  private timer: ReturnType<typeof setInterval> | null = null;
  private readonly holding = [253, 1013, 4204, 488, 1, 0, 65530, 12];
  private readonly coils = [true, false, true, true, false, false, true, false, true, true, false, false, false, false, false, true];
  private readonly inputRegs = [4096, 100, 27315, 9981];
  private readonly discrete = [true, true, false, true, false, false, true, false];

  constructor() {
    this.seedDemoSync();
    this.start();
  }

  private emit(event: UiEvent) {
    for (const handler of this.listeners) handler(event);
  }

  private seedDemoSync() {
    this.conns = demoRows();
    this.nextId = 3;
  }

  private start() {
    if (this.timer !== null) return;
    this.runPoll(1);
    this.runPoll(2);
    this.runPoll(3);
    this.timer = setInterval(() => {
      this.tick += 1;
      this.runPoll(1);
      if (this.tick % 2 === 0) this.runPoll(2);
      if (this.tick % 3 === 0) this.runPoll(3);
    }, TICK_MS);
  }

  private drift() {
    this.holding[0] = 250 + Math.round(8 * Math.sin(this.tick / 3));
    this.holding[3] = 480 + ((2 * this.tick) % 40);
    if (this.tick % 4 === 0) this.coils[6] = !this.coils[6];
  }

  private traffic(dir: 'tx' | 'rx', pdu: number[], note: string) {
    this.emit({ type: 'traffic', conn: DEMO_MASTER, dir, hex: hexOf(wrapMbap(this.tid, DEMO_UNIT, pdu)), note });
  }

  private runPoll(n: number) {
    this.drift();
    if (n === 1) {
      const values = this.holding.slice(0, 8);
      this.traffic('tx', readHoldingPdu(0, 8), 'request');
      this.traffic('rx', holdingReplyPdu(values), 'response');
      this.emit({ type: 'poll', conn: DEMO_MASTER, poll_id: 1, outcome: { status: 'registers', values } });
    } else if (n === 2) {
      const bits = this.coils.slice(0, 16);
      this.traffic('tx', readCoilsPdu(0, 16), 'request');
      this.traffic('rx', coilsReplyPdu(bits), 'response');
      this.emit({ type: 'poll', conn: DEMO_MASTER, poll_id: 2, outcome: { status: 'bits', values: bits } });
    } else {
      this.traffic('tx', readHoldingPdu(9000, 4), 'request');
      this.traffic('rx', [0x83, 0x02], `exception: ${DEMO_EXCEPTION_TEXT}`);
      this.emit({
        type: 'poll',
        conn: DEMO_MASTER,
        poll_id: 3,
        outcome: { status: 'exception', code: 2, text: DEMO_EXCEPTION_TEXT },
      });
    }
    this.tid += 1;
  }

  async listConnections() {
    return this.conns.map((row) => ({ ...row }));
  }

  async getPolls(id: number) {
    return id === DEMO_MASTER ? demoPolls() : [];
  }

  async addConnection(def: ConnectionDef) {
    const id = this.nextId++;
    this.conns.push({ id, name: def.name, kind: def.kind, running: false, detail: detailOf(def) });
    return id;
  }

  async removeConnection(id: number) {
    this.conns = this.conns.filter((row) => row.id !== id);
    return null;
  }

  async startConnection(id: number) {
    const row = this.conns.find((r) => r.id === id);
    if (row) {
      row.running = true;
      this.emit({ type: 'conn_state', conn: id, state: 'connected' });
    }
    return null;
  }

  async stopConnection(id: number) {
    const row = this.conns.find((r) => r.id === id);
    if (row) {
      row.running = false;
      this.emit({ type: 'conn_state', conn: id, state: 'stopped' });
    }
    return null;
  }

  async writeValue(id: number, op: WriteOp) {
    if (op.op === 'register') store(this.holding, op.addr, u16(op.value));
    else if (op.op === 'coil') store(this.coils, op.addr, op.on);
    this.emit({ type: 'write_result', conn: id, ok: true, text: 'write accepted' });
    return null;
  }

  async setPolls(_id: number, _polls: PollDef[]) {
    return null;
  }

  async listSerialPorts(): Promise<SerialPortEntry[]> {
    return [
      { name: 'COM3', description: 'Silicon Labs CP210x USB to UART (10c4:ea60)' },
      { name: 'COM4', description: 'FTDI USB Serial (0403:6001)' },
    ];
  }

  async seedDemo() {
    this.seedDemoSync();
    return null;
  }

  async saveWorkspace() {
    return EMPTY_WORKSPACE;
  }

  async loadWorkspace(_json: string) {
    return null;
  }

  async getSlaveMap(_id: number): Promise<MapDef> {
    return {
      holding: [{ start: 0, values: [...this.holding] }],
      input: [{ start: 0, values: [...this.inputRegs] }],
      coils: [{ start: 0, values: [...this.coils] }],
      discrete: [{ start: 0, values: [...this.discrete] }],
    };
  }

  async setSlaveRegisters(_id: number, table: RegisterTable, start: number, values: number[]) {
    const target = table === 'holding' ? this.holding : this.inputRegs;
    values.forEach((v, i) => store(target, start + i, u16(v)));
    return null;
  }

  async setSlaveBits(_id: number, table: BitTable, start: number, values: boolean[]) {
    const target = table === 'coils' ? this.coils : this.discrete;
    values.forEach((v, i) => store(target, start + i, v));
    return null;
  }

  onEvent(handler: EventHandler) {
    this.listeners.add(handler);
    return () => {
      this.listeners.delete(handler);
    };
  }
}
