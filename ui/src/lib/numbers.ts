// The page reads numeric fields with the script's own text-to-number conversion (blank is 0;
// sign, fraction, exponent, 0x/0o/0b prefixes, Infinity) and then narrows as each field needs.

export function readNumber(text: string): number {
  return Number(text);
}

/** Why a text does not stand for a whole number that the page can send as typed. */
export type WholeFault = 'empty' | 'not a number' | 'infinite' | 'fraction' | 'too large';

const PREFIXED = /^0[box]/i;
const DECIMAL = /^[+-]?(\d*)(?:\.(\d*))?(?:e([+-]?\d+))?$/i;

/**
 * The whole number a text stands for, in the same syntax, or why it is none. The text itself is
 * looked at, not only its rounded reading: "0.99999999999999999" and "1e-400" read as 1 and 0 but
 * are fractions, and a field must never send a number that was not typed. For the same reason a
 * number beyond what a double holds exactly (2^53) is too large.
 */
export function readWhole(text: string): number | WholeFault {
  const trimmed = text.trim();
  if (trimmed === '') return 'empty';
  const n = readNumber(trimmed);
  if (Number.isNaN(n)) return 'not a number';
  if (/infinity/i.test(trimmed)) return 'infinite';
  if (!PREFIXED.test(trimmed)) {
    const [, whole = '', fraction = '', exponent = '0'] = DECIMAL.exec(trimmed)!;
    const point = whole.length + Number(exponent);
    if (/[1-9]/.test((whole + fraction).slice(Math.max(0, point)))) return 'fraction';
  }
  if (!Number.isSafeInteger(n)) return 'too large';
  return n === 0 ? 0 : n; // "-0" is 0
}

/**
 * The whole number typed, unchanged, for a field whose range the backend checks (it refuses a
 * port, unit id, timeout or baud rate that does not fit); blank text is 0, as the page's number
 * syntax reads it, so a blank bind port lets the system choose one; null for any other text.
 */
export function toWhole(text: string): number | null {
  const n = readWhole(text);
  if (n === 'empty') return 0;
  return typeof n === 'number' ? n : null;
}

/** A finite number truncated toward zero and reduced modulo 65536; anything else is null. */
export function toRegister(text: string): number | null {
  const n = readNumber(text);
  if (!Number.isFinite(n)) return null;
  // >>> wraps modulo 2^32, which 65536 divides, so the low 16 bits are the residue we want.
  return (n >>> 0) & 0xffff;
}
