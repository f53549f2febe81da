import type { PollFunction } from '../backend/types';

export type ValueFormat = 'u16' | 'i16' | 'hex16' | 'u32' | 'i32' | 'f32' | 'u64' | 'i64' | 'f64';
export type WordOrder = 'abcd' | 'cdab' | 'badc' | 'dcba';

export interface ValueFormatInfo {
  id: ValueFormat;
  label: string;
  regs: number;
  signed: boolean;
  float: boolean;
}

export const VALUE_FORMATS: readonly ValueFormatInfo[] = [
  { id: 'u16', label: 'Unsigned 16-bit', regs: 1, signed: false, float: false },
  { id: 'i16', label: 'Signed 16-bit', regs: 1, signed: true, float: false },
  { id: 'hex16', label: 'Hex 16-bit', regs: 1, signed: false, float: false },
  { id: 'u32', label: 'Unsigned 32-bit', regs: 2, signed: false, float: false },
  { id: 'i32', label: 'Signed 32-bit', regs: 2, signed: true, float: false },
  { id: 'f32', label: 'Float 32-bit', regs: 2, signed: true, float: true },
  { id: 'u64', label: 'Unsigned 64-bit', regs: 4, signed: false, float: false },
  { id: 'i64', label: 'Signed 64-bit', regs: 4, signed: true, float: false },
  { id: 'f64', label: 'Float 64-bit', regs: 4, signed: true, float: true },
];

export const WORD_ORDERS: readonly { id: WordOrder; label: string }[] = [
  { id: 'abcd', label: 'Big-endian (ABCD)' },
  { id: 'cdab', label: 'Word-swapped (CDAB)' },
  { id: 'badc', label: 'Byte-swapped (BADC)' },
  { id: 'dcba', label: 'Little-endian (DCBA)' },
];

export const FUNCTION_TITLES: Record<PollFunction, string> = {
  read_coils: 'Read Coils (FC01)',
  read_discrete_inputs: 'Read Discrete Inputs (FC02)',
  read_holding: 'Read Holding Registers (FC03)',
  read_input: 'Read Input Registers (FC04)',
};

export function isRegisterPoll(fn: string): boolean {
  return fn === 'read_holding' || fn === 'read_input';
}

export function registerCount(format: string): number {
  return VALUE_FORMATS.find((f) => f.id === format)?.regs ?? 1;
}

/** The bytes of a register group in the order from which a big-endian value is read. */
export function orderBytes(registers: readonly number[], order: string): number[] {
  const words = order === 'cdab' || order === 'dcba' ? [...registers].reverse() : registers;
  const swap = order === 'badc' || order === 'dcba';
  return words.flatMap((r) => (swap ? [r & 0xff, (r >> 8) & 0xff] : [(r >> 8) & 0xff, r & 0xff]));
}

// Re-reading the rounded text drops trailing zeros and any exponent form toPrecision chose.
const plain = (text: string) => String(Number(text));

export function formatFloat(x: number): string {
  if (!Number.isFinite(x)) return Number.isNaN(x) ? 'NaN' : x > 0 ? '+Inf' : '-Inf';
  if (x === 0) return '0';
  const mag = Math.abs(x);
  // toExponential and toPrecision round the exact binary value and break ties upward in magnitude.
  if (mag < 0.0001 || mag >= 1e9) return x.toExponential(4);
  return plain(x.toPrecision(7));
}

function bigFrom(bytes: readonly number[]): bigint {
  return bytes.reduce((acc, b) => (acc << 8n) | BigInt(b), 0n);
}

function floatFrom(bytes: readonly number[]): number {
  const view = new DataView(new Uint8Array(bytes).buffer);
  return bytes.length === 4 ? view.getFloat32(0) : view.getFloat64(0);
}

/** The value of the register group at `offset`, decoded by `format` in `order`. */
export function formatValue(values: readonly number[], offset: number, format: string, order: string): string {
  const n = registerCount(format);
  if (offset + n > values.length) return '—';
  const group = values.slice(offset, offset + n);
  const first = group[0]!;
  switch (format) {
    case 'hex16':
      return `0x${first.toString(16).toUpperCase().padStart(4, '0')}`;
    case 'u16':
      return String(first);
    case 'i16':
      return String(first >= 32768 ? first - 65536 : first);
    case 'u32':
    case 'u64':
      return bigFrom(orderBytes(group, order)).toString();
    case 'i32':
      return BigInt.asIntN(32, bigFrom(orderBytes(group, order))).toString();
    case 'i64':
      return BigInt.asIntN(64, bigFrom(orderBytes(group, order))).toString();
    case 'f32':
    case 'f64':
      return formatFloat(floatFrom(orderBytes(group, order)));
    default:
      return String(first);
  }
}

const REF_BASES: Record<string, number> = {
  read_coils: 1,
  read_discrete_inputs: 10001,
  read_holding: 40001,
  read_input: 30001,
};

/** The conventional reference number of an address; only the coil reference is zero-padded. */
export function refNumber(fn: string, address: number): string {
  const ref = String((REF_BASES[fn] ?? 0) + address);
  return fn === 'read_coils' ? ref.padStart(5, '0') : ref;
}

/** "EXC " badge text: the code in decimal, at least two digits. */
export function exceptionBadge(code: number): string {
  return `EXC ${String(code).padStart(2, '0')}`;
}

/** The short function text of a poll tab: "read_" dropped, the next underscore a blank. */
export function pollTabFunction(fn: string): string {
  return fn.replace('read_', '').replace('_', ' ');
}

export function hex4(value: number): string {
  return value.toString(16).toUpperCase().padStart(4, '0');
}
