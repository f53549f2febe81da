import type { ConnectionDef, ConnectionKind, MapDef, Parity, PollDef } from '../backend/types';
import { toWhole } from './numbers';

/** The texts of the new-connection dialog; several kinds share one text. */
export interface ConnectionForm {
  kind: ConnectionKind;
  name: string;
  host: string;
  port: string;
  unit: string;
  timeout: string;
  anyUnit: boolean;
  serialPort: string;
  baud: string;
  parity: Parity;
}

export const INITIAL_FORM: ConnectionForm = {
  kind: 'tcp_master',
  name: 'New connection',
  host: '127.0.0.1',
  port: '502',
  unit: '1',
  timeout: '1000',
  anyUnit: true,
  serialPort: '',
  baud: '9600',
  parity: 'none',
};

export function defaultPoll(): PollDef {
  return { id: 1, name: 'Block 1', function: 'read_holding', start: 0, qty: 10, interval_ms: 1000, enabled: true };
}

export function newSlaveMap(): MapDef {
  return {
    holding: [{ start: 0, values: Array.from({ length: 16 }, (_, addr) => addr * 10) }],
    input: [],
    coils: [],
    discrete: [],
  };
}

/**
 * The backend refuses numbers that do not fit; a number field that is not a whole number builds
 * nothing, since no number sent for it would be the one typed. Only the fields of the chosen kind
 * count: the texts of the other kinds wait in the form for a switch back.
 */
export function buildConnectionDef(form: ConnectionForm): ConnectionDef | null {
  const port = toWhole(form.port);
  const unit = toWhole(form.unit);
  const timeout = toWhole(form.timeout);
  const baud = toWhole(form.baud);
  switch (form.kind) {
    case 'rtu_master':
      if (baud === null || unit === null || timeout === null) return null;
      return {
        kind: 'rtu_master',
        name: form.name,
        port: form.serialPort === '' ? 'COM1' : form.serialPort,
        baud,
        data_bits: 8,
        parity: form.parity,
        stop_bits: 1,
        unit_id: unit,
        timeout_ms: timeout,
        polls: [defaultPoll()],
      };
    case 'tcp_slave':
      if (port === null || (unit === null && !form.anyUnit)) return null;
      return {
        kind: 'tcp_slave',
        name: form.name,
        bind_host: '0.0.0.0',
        bind_port: port,
        unit_id: form.anyUnit ? null : unit,
        map: newSlaveMap(),
      };
    default:
      if (port === null || unit === null || timeout === null) return null;
      return {
        kind: 'tcp_master',
        name: form.name,
        host: form.host,
        port,
        unit_id: unit,
        timeout_ms: timeout,
        polls: [defaultPoll()],
      };
  }
}
