// Modbus TCP frames as the demo backend produces them; byte lists hold numbers 0 to 255.

export const DEMO_EXCEPTION_TEXT =
  'ILLEGAL DATA ADDRESS — the requested address range does not exist on the device';

const high = (n: number) => (n >> 8) & 0xff;
const low = (n: number) => n & 0xff;

/** Two lower-case hex digits per byte, single blanks between. */
export function hexOf(bytes: readonly number[]): string {
  return bytes.map((b) => (b & 0xff).toString(16).padStart(2, '0')).join(' ');
}

/** Prefixes the MBAP header; the transaction id keeps its low 16 bits. */
export function wrapMbap(tid: number, unit: number, pdu: readonly number[]): number[] {
  const length = pdu.length + 1;
  return [high(tid), low(tid), 0, 0, high(length), low(length), low(unit), ...pdu];
}

export function readHoldingPdu(start: number, qty: number): number[] {
  return [3, high(start), low(start), high(qty), low(qty)];
}

export function holdingReplyPdu(values: readonly number[]): number[] {
  return [3, low(values.length * 2), ...values.flatMap((v) => [high(v), low(v)])];
}

export function readCoilsPdu(start: number, qty: number): number[] {
  return [1, high(start), low(start), high(qty), low(qty)];
}

/** Bit i goes to byte i / 8 at position i mod 8 (least significant bit first). */
export function coilsReplyPdu(bits: readonly boolean[]): number[] {
  const packed = new Array<number>(Math.ceil(bits.length / 8)).fill(0);
  bits.forEach((on, i) => {
    if (on) packed[i >> 3]! |= 1 << (i & 7);
  });
  return [1, low(packed.length), ...packed];
}
