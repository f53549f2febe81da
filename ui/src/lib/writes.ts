import type { WriteOp } from '../backend/types';
import { readWhole, type WholeFault } from './numbers';

/** What a write bar asks for: the write to send, or why nothing is sent. */
export type WriteRequest = { ok: true; op: WriteOp } | { ok: false; reason: string };

type Field = { ok: true; n: number } | { ok: false; reason: string };

const MIN_VALUE = -32768;
const MAX_VALUE = 65535;

function faultText(field: string, text: string, fault: WholeFault): string {
  const typed = `${field} "${text.trim()}"`;
  switch (fault) {
    case 'empty':
      return `${field} is empty`;
    case 'not a number':
      return `${typed} is not a number`;
    case 'infinite':
      return `${typed} is infinite`;
    case 'fraction':
      return `${typed} is not a whole number`;
    case 'too large':
      return `${typed} is too large`;
  }
}

// The address goes out as typed, also outside 0..65535: the backend's refusal names the range.
function address(text: string): Field {
  const n = readWhole(text);
  return typeof n === 'number' ? { ok: true, n } : { ok: false, reason: faultText('address', text, n) };
}

// A negative value is the register's two's-complement reading, so -1 writes 0xFFFF.
function registerValue(text: string): Field {
  const n = readWhole(text);
  if (typeof n !== 'number') return { ok: false, reason: faultText('value', text, n) };
  if (n < MIN_VALUE || n > MAX_VALUE) return { ok: false, reason: `value "${text.trim()}" is out of range ${MIN_VALUE} to ${MAX_VALUE}` };
  return { ok: true, n: n < 0 ? n + 65536 : n };
}

export function registerWrite(addrText: string, valueText: string): WriteRequest {
  const addr = address(addrText);
  if (!addr.ok) return addr;
  const value = registerValue(valueText);
  if (!value.ok) return value;
  return { ok: true, op: { op: 'register', addr: addr.n, value: value.n } };
}

export function coilWrite(addrText: string, on: boolean): WriteRequest {
  const addr = address(addrText);
  return addr.ok ? { ok: true, op: { op: 'coil', addr: addr.n, on } } : addr;
}
