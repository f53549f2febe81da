import { readWhole, toRegister, toWhole } from '../src/lib/numbers';
import { clockText, trafficTimestamp } from '../src/lib/time';

describe('page number conversions', () => {
  it.each([
    ['1e3', 1000],
    [' 42 ', 42],
    ['0x1F', 31],
    ['0o17', 15],
    ['0B101', 5],
    ['-0', 0],
    ['+7', 7],
    ['1.50e1', 15],
    ['100e-2', 1],
    ['0.0e-5', 0],
    ['4294967297', 4294967297],
    ['-32769', -32769],
    ['9007199254740991', 9007199254740991],
    ['0x20000000000000', 'too large'],
    ['9007199254740992', 'too large'],
    ['-1e20', 'too large'],
    ['1e400', 'too large'],
    ['', 'empty'],
    [' \t ', 'empty'],
    ['abc', 'not a number'],
    ['12abc', 'not a number'],
    ['-0x1F', 'not a number'],
    ['1_000', 'not a number'],
    ['Infinity', 'infinite'],
    ['-Infinity', 'infinite'],
    ['+Infinity', 'infinite'],
    ['12.9', 'fraction'],
    ['-1.5', 'fraction'],
    ['1.23e1', 'fraction'],
    // These read as whole numbers once rounded; the text says otherwise.
    ['0.99999999999999999', 'fraction'],
    ['65535.0000000000000001', 'fraction'],
    ['1e-400', 'fraction'],
  ])('whole reading of %j is %j', (text, want) => {
    expect(readWhole(text)).toBe(want);
  });

  it.each([
    ['256', 256],
    ['-1', -1],
    ['0x10', 16],
    ['7.9', null],
    ['abc', null],
    ['', 0],
    [' \t ', 0],
  ])('whole field of %j sends %j', (text, n) => {
    expect(toWhole(text)).toBe(n);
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
  });
});

describe('time texts', () => {
  it('pads every field', () => {
    const t = new Date(2024, 0, 1, 9, 5, 7, 42);
    expect(trafficTimestamp(t)).toBe('09:05:07.042');
    expect(clockText(new Date(2024, 0, 1, 23, 59, 0, 999))).toBe('23:59:00');
  });
});
