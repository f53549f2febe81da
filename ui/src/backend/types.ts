// Records exchanged with the backend, in the JSON forms the commands and "ui-event" use.

export type PollFunction = 'read_coils' | 'read_discrete_inputs' | 'read_holding' | 'read_input';
export type Parity = 'none' | 'even' | 'odd';
export type ConnectionKind = 'tcp_master' | 'rtu_master' | 'tcp_slave';
export type RegisterTable = 'holding' | 'input';
export type BitTable = 'coils' | 'discrete';

export interface PollDef {
  id: number;
  name: string;
  function: PollFunction;
  start: number;
  qty: number;
  interval_ms: number;
  enabled: boolean;
}

export interface RegRange {
  start: number;
  values: number[];
}

export interface BitRange {
  start: number;
  values: boolean[];
}

export interface MapDef {
  holding: RegRange[];
  input: RegRange[];
  coils: BitRange[];
  discrete: BitRange[];
}

export interface TcpMasterDef {
  kind: 'tcp_master';
  name: string;
  host: string;
  port: number;
  unit_id: number;
  timeout_ms: number;
  polls: PollDef[];
}

export interface RtuMasterDef {
  kind: 'rtu_master';
  name: string;
  port: string;
  baud: number;
  data_bits: number;
  parity: Parity;
  stop_bits: number;
  unit_id: number;
  timeout_ms: number;
  polls: PollDef[];
}

export interface TcpSlaveDef {
  kind: 'tcp_slave';
  name: string;
  bind_host: string;
  bind_port: number;
  unit_id: number | null;
  map: MapDef;
}

export type ConnectionDef = TcpMasterDef | RtuMasterDef | TcpSlaveDef;

export interface ConnectionSummary {
  id: number;
  name: string;
  kind: ConnectionKind;
  running: boolean;
  detail: string;
}

export interface SerialPortEntry {
  name: string;
  description: string;
}

export type WriteOp =
  | { op: 'coil'; addr: number; on: boolean }
  | { op: 'register'; addr: number; value: number }
  | { op: 'coils'; start: number; values: boolean[] }
  | { op: 'registers'; start: number; values: number[] };

export type PollOutcome =
  | { status: 'registers'; values: number[] }
  | { status: 'bits'; values: boolean[] }
  | { status: 'exception'; code: number; text: string }
  | { status: 'error'; text: string };

export type UiEvent =
  | { type: 'conn_state'; conn: number; state: string }
  | { type: 'traffic'; conn: number; dir: 'tx' | 'rx'; hex: string; note: string }
  | { type: 'poll'; conn: number; poll_id: number; outcome: PollOutcome }
  | { type: 'write_result'; conn: number; ok: boolean; text: string };

export type EventHandler = (event: UiEvent) => void;

/** The page's one way to the backend: one method per command, the event stream and the mode. */
export interface Backend {
  readonly isMock: boolean;
  listConnections(): Promise<ConnectionSummary[]>;
  getPolls(id: number): Promise<PollDef[]>;
  addConnection(def: ConnectionDef): Promise<number>;
  removeConnection(id: number): Promise<null>;
  startConnection(id: number): Promise<null>;
  stopConnection(id: number): Promise<null>;
  writeValue(id: number, op: WriteOp): Promise<null>;
  setPolls(id: number, polls: PollDef[]): Promise<null>;
  listSerialPorts(): Promise<SerialPortEntry[]>;
  seedDemo(): Promise<null>;
  saveWorkspace(): Promise<string>;
  loadWorkspace(json: string): Promise<null>;
  getSlaveMap(id: number): Promise<MapDef>;
  setSlaveRegisters(id: number, table: RegisterTable, start: number, values: number[]): Promise<null>;
  setSlaveBits(id: number, table: BitTable, start: number, values: boolean[]): Promise<null>;
  onEvent(handler: EventHandler): () => void;
  /**
   * Calls `handler` with the failure's text ("{path}: {reason}") whenever the window could not
   * write a workspace that the page had already handed over as saved. Only the application window
   * writes files; the demo has no such subscription.
   */
  onSaveFailed?(handler: (detail: string) => void): () => void;
}
