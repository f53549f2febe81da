import type { ConnectionDef, ConnectionKind, MapDef, Parity, PollDef } from '../backend/types';
import { toInteger, toUnitId } from './numbers';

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
 * The backend refuses numbers that do not fit; a unit id that is not a whole number builds
 * nothing, since no number sent for it would be the unit typed.
 */
export function buildConnectionDef(form: ConnectionForm): ConnectionDef | null {
  const unitId = toUnitId(form.unit);
  switch (form.kind) {
    case 'rtu_master':
      if (unitId === null) return null;
      return {
        kind: 'rtu_master',
        name: form.name,
        port: form.serialPort === '' ? 'COM1' : form.serialPort,
        baud: toInteger(form.baud),
        data_bits: 8,
        parity: form.parity,
        stop_bits: 1,
        unit_id: unitId,
        timeout_ms: toInteger(form.timeout),
        polls: [defaultPoll()],
      };
    case 'tcp_slave':
      if (unitId === null && !form.anyUnit) return null;
      return {
        kind: 'tcp_slave',
        name: form.name,
        bind_host: '0.0.0.0',
        bind_port: toInteger(form.port),
        unit_id: form.anyUnit ? null : unitId,
        map: newSlaveMap(),
      };
    default:
      if (unitId === null) return null;
      return {
        kind: 'tcp_master',
        name: form.name,
        host: form.host,
        port: toInteger(form.port),
        unit_id: unitId,
        timeout_ms: toInteger(form.timeout),
        polls: [defaultPoll()],
      };
  }
}
