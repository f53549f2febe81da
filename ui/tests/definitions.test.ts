import { INITIAL_FORM, buildConnectionDef, type ConnectionForm } from '../src/lib/definitions';

const POLL = { id: 1, name: 'Block 1', function: 'read_holding', start: 0, qty: 10, interval_ms: 1000, enabled: true };
const form = (changes: Partial<ConnectionForm>): ConnectionForm => ({ ...INITIAL_FORM, ...changes });

describe('buildConnectionDef', () => {
  it.each([
    [
      'a TCP master from the initial texts',
      {},
      { kind: 'tcp_master', name: 'New connection', host: '127.0.0.1', port: 502, unit_id: 1, timeout_ms: 1000, polls: [POLL] },
    ],
    [
      'a TCP master with odd texts',
      { unit: '256', port: '-1', host: 'plc.local', timeout: '-5' },
      { kind: 'tcp_master', name: 'New connection', host: 'plc.local', port: -1, unit_id: 256, timeout_ms: -5, polls: [POLL] },
    ],
    [
      'an RTU master with no ports keeps the shared timeout',
      { kind: 'rtu_master', unit: '-1', timeout: '250', baud: '19200', parity: 'even' },
      {
        kind: 'rtu_master', name: 'New connection', port: 'COM1', baud: 19200, data_bits: 8, parity: 'even',
        stop_bits: 1, unit_id: -1, timeout_ms: 250, polls: [POLL],
      },
    ],
    [
      'an RTU master on a listed port',
      { kind: 'rtu_master', serialPort: 'COM4', unit: ' 0x10 ' },
      {
        kind: 'rtu_master', name: 'New connection', port: 'COM4', baud: 9600, data_bits: 8, parity: 'none',
        stop_bits: 1, unit_id: 16, timeout_ms: 1000, polls: [POLL],
      },
    ],
    [
      'a slave answering any unit ignores the unit text',
      { kind: 'tcp_slave', unit: '7.9', port: '0' },
      {
        kind: 'tcp_slave', name: 'New connection', bind_host: '0.0.0.0', bind_port: 0, unit_id: null,
        map: { holding: [{ start: 0, values: [0, 10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110, 120, 130, 140, 150] }], input: [], coils: [], discrete: [] },
      },
    ],
  ])('%s', (_label, changes, def) => {
    expect(JSON.stringify(buildConnectionDef(form(changes as Partial<ConnectionForm>)))).toBe(JSON.stringify(def));
  });

  it('gives a slave with its own unit id the number typed', () => {
    expect(buildConnectionDef(form({ kind: 'tcp_slave', anyUnit: false, unit: '-1' }))).toMatchObject({ unit_id: -1 });
  });

  it.each([
    ['tcp_master', '7.9'],
    ['rtu_master', 'abc'],
    ['tcp_slave', '12abc'],
    ['rtu_master', 'Infinity'],
  ] as const)('builds no %s for the unit text %j', (kind, unit) => {
    expect(buildConnectionDef(form({ kind, unit, anyUnit: false }))).toBeNull();
  });

  it('hands every master its own copy of the default poll', () => {
    const a = buildConnectionDef(form({}));
    const b = buildConnectionDef(form({}));
    if (a?.kind !== 'tcp_master' || b?.kind !== 'tcp_master') throw new Error('kind');
    expect(a.polls[0]).not.toBe(b.polls[0]);
  });
});
