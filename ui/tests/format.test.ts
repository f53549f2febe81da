import {
  exceptionBadge,
  formatFloat,
  formatValue,
  orderBytes,
  pollTabFunction,
  refNumber,
} from '../src/lib/format';

const ORDERS = ['abcd', 'cdab', 'badc', 'dcba'];

describe('formatValue', () => {
  it.each([
    // values, offset, format, order, text
    [[0x4148, 0x0000], 0, 'f32', 'abcd', '12.5'],
    [[0x0000, 0x4148], 0, 'f32', 'cdab', '12.5'],
    [[0xffff, 0xfffe], 0, 'i32', 'abcd', '-2'],
    [[0xffff], 0, 'i16', 'abcd', '-1'],
    [[0xffff], 0, 'hex16', 'abcd', '0xFFFF'],
    [[0x00ab], 0, 'hex16', 'dcba', '0x00AB'],
    [[0x8000], 0, 'i16', 'abcd', '-32768'],
    [[0x1234, 0x5678], 0, 'u32', 'abcd', '305419896'],
    [[0x1234, 0x5678], 0, 'u32', 'cdab', '1450709556'],
    [[0x1234, 0x5678], 0, 'u32', 'badc', '873625686'],
    [[0x1234, 0x5678], 0, 'u32', 'dcba', '2018915346'],
    [[0xffff, 0xffff, 0xffff, 0xffff], 0, 'u64', 'abcd', '18446744073709551615'],
    [[0xffff, 0xffff, 0xffff, 0xffff], 0, 'i64', 'abcd', '-1'],
    // a value no double can hold exactly must still come out digit for digit
    [[0x0020, 0x0000, 0x0000, 0x0001], 0, 'u64', 'abcd', '9007199254740993'],
    [[0x8000, 0x0000, 0x0000, 0x0000], 0, 'i64', 'abcd', '-9223372036854775808'],
    [[0x0001, 0x0000, 0x0000, 0x0000], 0, 'u64', 'cdab', '1'],
    [[0x3ff0, 0, 0, 0], 0, 'f64', 'abcd', '1'],
    [[0, 0, 0, 0x3ff0], 0, 'f64', 'cdab', '1'],
    [[0x7f80, 0x0000], 0, 'f32', 'abcd', '+Inf'],
    [[1, 2, 3], 2, 'u16', 'abcd', '3'],
    [[1, 2, 3], 2, 'u32', 'abcd', '—'],
    [[1, 2, 3], 0, 'f64', 'abcd', '—'],
    [[7, 9], 1, 'nonsense', 'abcd', '9'],
  ])('%j at %i as %s in %s gives %s', (values, offset, format, order, text) => {
    expect(formatValue(values, offset, format, order)).toBe(text);
  });

  it('ignores the word order for every 16-bit format', () => {
    for (const format of ['u16', 'i16', 'hex16']) {
      const texts = ORDERS.map((o) => formatValue([0x12f0], 0, format, o));
      expect(new Set(texts).size).toBe(1);
    }
  });
});

describe('orderBytes', () => {
  it.each([
    ['abcd', [0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88]],
    ['cdab', [0x77, 0x88, 0x55, 0x66, 0x33, 0x44, 0x11, 0x22]],
    ['badc', [0x22, 0x11, 0x44, 0x33, 0x66, 0x55, 0x88, 0x77]],
    ['dcba', [0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11]],
  ])('reverses the whole group of four registers for %s', (order, bytes) => {
    expect(orderBytes([0x1122, 0x3344, 0x5566, 0x7788], order)).toEqual(bytes);
  });
});

describe('formatFloat', () => {
  it.each([
    [Infinity, '+Inf'],
    [-Infinity, '-Inf'],
    [NaN, 'NaN'],
    [0, '0'],
    [-0, '0'],
    [1e9, '1.0000e+9'],
    [123456000000, '1.2346e+11'],
    [0.00001234, '1.2340e-5'],
    [-2.5e-7, '-2.5000e-7'],
    [3.14159265, '3.141593'],
    [100, '100'],
    [12345678, '12345680'],
    [999999999.7, '1000000000'],
    [0.0001, '0.0001'],
    [Math.fround(0.1), '0.1'],
    [-3.14159265, '-3.141593'],
    [-12.5, '-12.5'],
    // exact ties (binary-exact halves) go to the larger magnitude
    [1234567.5, '1234568'],
    [-1234567.5, '-1234568'],
    [1.5e-5, '1.5000e-5'],
  ])('%d reads %s', (x, text) => {
    expect(formatFloat(x)).toBe(text);
  });
});

describe('refNumber', () => {
  it.each([
    ['read_coils', 0, '00001'],
    ['read_coils', 99998, '99999'],
    ['read_coils', 65535, '65536'],
    ['read_discrete_inputs', 0, '10001'],
    ['read_holding', 0, '40001'],
    ['read_holding', 65535, '105536'],
    ['read_input', 7, '30008'],
  ])('%s address %i is %s', (fn, addr, ref) => {
    expect(refNumber(fn, addr)).toBe(ref);
  });
});

describe('small texts', () => {
  it.each([
    [2, 'EXC 02'],
    [10, 'EXC 10'],
    [11, 'EXC 11'],
    [255, 'EXC 255'],
  ])('exception code %i shows %s', (code, text) => {
    expect(exceptionBadge(code)).toBe(text);
  });

  it.each([
    ['read_coils', 'coils'],
    ['read_discrete_inputs', 'discrete inputs'],
    ['read_holding', 'holding'],
    ['read_input', 'input'],
  ])('tab of %s reads %s', (fn, text) => {
    expect(pollTabFunction(fn)).toBe(text);
  });
});
