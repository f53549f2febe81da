// The page reads numeric fields with the script's own text-to-number conversion (blank is 0;
// sign, fraction, exponent, 0x/0o/0b prefixes, Infinity) and then narrows as each field needs.

export function readNumber(text: string): number {
  return Number(text);
}

/** Truncated toward zero and wrapped into a signed 32-bit integer; not-a-number and infinities give 0. */
export function toInteger(text: string): number {
  return readNumber(text) | 0;
}

/** The low 8 bits of the integer conversion: always 0 to 255. */
export function toUnitId(text: string): number {
  return toInteger(text) & 0xff;
}

/** A finite number truncated toward zero and reduced modulo 65536; anything else is null. */
export function toRegister(text: string): number | null {
  const n = readNumber(text);
  if (!Number.isFinite(n)) return null;
  // >>> wraps modulo 2^32, which 65536 divides, so the low 16 bits are the residue we want.
  return (n >>> 0) & 0xffff;
}

/** The register conversion of a write bar: what is not a finite number is sent as 0. */
export function toRegisterOrZero(text: string): number {
  return toRegister(text) ?? 0;
}
