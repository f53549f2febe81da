import { toInteger, toRegister, toRegisterOrZero, toUnitId } from '../src/lib/numbers';
import { clockText, trafficTimestamp } from '../src/lib/time';

describe('page number conversions', () => {
  it.each([
    ['3.9', 3],
    ['1e3', 1000],
    ['0x1F', 31],
    ['0o17', 15],
    ['0B101', 5],
    ['12abc', 0],
    ['', 0],
    ['   ', 0],
    [' 42 ', 42],
    ['-5', -5],
    ['-5.9', -5],
    ['Infinity', 0],
    ['4294967297', 1],
    ['2147483648', -2147483648],
    ['65536', 65536],
  ])('integer of %j is %i', (text, n) => {
    expect(toInteger(text)).toBe(n);
  });

  it.each([
    ['256', 0],
    ['-1', 255],
    ['7.9', 7],
    ['abc', 0],
    ['1', 1],
  ])('unit id of %j is %i', (text, n) => {
    expect(toUnitId(text)).toBe(n);
  });

  it.each([
    ['-1', 65535],
    ['70000', 4464],
    ['12.9', 12],
    ['0x1F', 31],
    ['', 0],
    ['-65537', 65535],
    ['1e20', 1e20 % 65536],
    ['abc', null],
    ['Infinity', null],
    ['-Infinity', null],
  ])('register value of %j is %s', (text, n) => {
    expect(toRegister(text)).toBe(n);
    expect(toRegisterOrZero(text)).toBe(n ?? 0);
  });
});

describe('time texts', () => {
  it('pads every field', () => {
    const t = new Date(2024, 0, 1, 9, 5, 7, 42);
    expect(trafficTimestamp(t)).toBe('09:05:07.042');
    expect(clockText(new Date(2024, 0, 1, 23, 59, 0, 999))).toBe('23:59:00');
  });
});
