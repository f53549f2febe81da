import { DEMO_EXCEPTION_TEXT, coilsReplyPdu, hexOf, holdingReplyPdu, readCoilsPdu, readHoldingPdu, wrapMbap } from '../src/backend/frames';
import { MockBackend } from '../src/backend/mock';
import type { UiEvent } from '../src/backend/types';

describe('frame builders', () => {
  it.each([
    [hexOf([0x00, 0x1a, 0xff]), '00 1a ff'],
    [hexOf([]), ''],
    [hexOf(wrapMbap(0x10004, 1, readHoldingPdu(0, 8))), '00 04 00 00 00 06 01 03 00 00 00 08'],
    [hexOf(wrapMbap(0x1234, 0x1ff, [0x83, 0x02])), '12 34 00 00 00 03 ff 83 02'],
    [hexOf(readHoldingPdu(9000, 4)), '03 23 28 00 04'],
    [hexOf(readCoilsPdu(0, 16)), '01 00 00 00 10'],
    [hexOf(holdingReplyPdu([0xfd, 0xfffa])), '03 04 00 fd ff fa'],
    [hexOf(coilsReplyPdu([true, false, true, true, false, false, false, false, true, true, false, false, false, false, false, true])), '01 02 0d 83'],
    [hexOf(coilsReplyPdu([false, false, false, false, false, false, false, false, true])), '01 02 00 01'],
    [hexOf(coilsReplyPdu([])), '01 00'],
  ])('%s', (got, want) => {
    expect(got).toBe(want);
  });

  it('carries the text of exception code 02', () => {
    expect(DEMO_EXCEPTION_TEXT).toBe('ILLEGAL DATA ADDRESS — the requested address range does not exist on the device');
  });
});

describe('MockBackend', () => {
  let events: UiEvent[];
  let mock: MockBackend;
  beforeEach(() => {
    vi.useFakeTimers();
    mock = new MockBackend();
    events = [];
    mock.onEvent((e) => events.push(e));
  });
  afterEach(() => {
    vi.useRealTimers();
  });

  const traffic = () =>
    events.flatMap((e) => (e.type === 'traffic' ? [`${e.dir} ${e.hex} ${e.note}`] : []));
  const polls = (id: number) =>
    events.flatMap((e) => (e.type === 'poll' && e.poll_id === id ? [e.outcome] : []));

  it('produces the first exchanges byte for byte, starting at transaction 4', () => {
    vi.advanceTimersByTime(2100);
    expect(traffic()).toEqual([
      'tx 00 04 00 00 00 06 01 03 00 00 00 08 request',
      'rx 00 04 00 00 00 13 01 03 10 00 fd 03 f5 10 6c 01 e2 00 01 00 00 ff fa 00 0c response',
      'tx 00 05 00 00 00 06 01 03 00 00 00 08 request',
      expect.stringMatching(/^rx 00 05 /),
      'tx 00 06 00 00 00 06 01 01 00 00 00 10 request',
      'rx 00 06 00 00 00 05 01 01 02 0d 83 response',
      'tx 00 07 00 00 00 06 01 03 00 00 00 08 request',
      expect.stringMatching(/^rx 00 07 /),
      'tx 00 08 00 00 00 06 01 03 23 28 00 04 request',
      `rx 00 08 00 00 00 03 01 83 02 exception: ${DEMO_EXCEPTION_TEXT}`,
    ]);
    expect(events.every((e) => e.conn === 2)).toBe(true);
    expect(events.slice(0, 3).map((e) => e.type)).toEqual(['traffic', 'traffic', 'poll']);
    expect(polls(3)).toEqual([{ status: 'exception', code: 2, text: DEMO_EXCEPTION_TEXT }]);
  });

  it('drifts holding registers 0 and 3 and coil 6 on schedule', () => {
    vi.advanceTimersByTime(700 * 26);
    const regs = polls(1).map((o) => (o.status === 'registers' ? o.values : []));
    expect(regs.slice(0, 10).map((v) => v[0])).toEqual([253, 255, 257, 258, 258, 257, 256, 254, 251, 248]);
    expect(regs[18]![3]).toBe(518);
    expect(regs[19]![3]).toBe(480);
    expect(regs[0]!.slice(0, 8)).toEqual([253, 1013, 4204, 482, 1, 0, 65530, 12]);
    // coil polls run at even ticks: 2, 4, ..., 26
    const coil6 = polls(2).map((o) => (o.status === 'bits' ? o.values[6] : null));
    const tickOf = (i: number) => 2 * (i + 1);
    expect(coil6.map((on, i) => [tickOf(i), on]).filter(([, on]) => on).map(([t]) => t)).toEqual([14, 16, 18, 20, 22, 24]);
  });

  it('answers every method as the demo data says', async () => {
    expect(await mock.listConnections()).toEqual([
      { id: 1, name: 'Quelmar device', kind: 'tcp_slave', running: true, detail: '127.0.0.1:1502' },
      { id: 2, name: 'Field master', kind: 'tcp_master', running: true, detail: '127.0.0.1:1502 unit 1' },
    ]);
    (await mock.listConnections())[0]!.name = 'changed';
    expect((await mock.listConnections())[0]!.name).toBe('Quelmar device');
    expect((await mock.getPolls(2)).map((p) => [p.id, p.name, p.function, p.start, p.qty, p.interval_ms])).toEqual([
      [1, 'Process values', 'read_holding', 0, 8, 700],
      [2, 'Status coils', 'read_coils', 0, 16, 1500],
      [3, 'Diag block', 'read_holding', 9000, 4, 2500],
    ]);
    expect(await mock.getPolls(1)).toEqual([]);
    expect(await mock.listSerialPorts()).toEqual([
      { name: 'COM3', description: 'Silicon Labs CP210x USB to UART (10c4:ea60)' },
      { name: 'COM4', description: 'FTDI USB Serial (0403:6001)' },
    ]);
    expect(await mock.saveWorkspace()).toBe('{\n  "version": 1,\n  "connections": []\n}');
  });

  it('adds rows with their detail texts and seeds them away again', async () => {
    const poll = { id: 1, name: 'p', function: 'read_holding' as const, start: 0, qty: 1, interval_ms: 1, enabled: true };
    expect(await mock.addConnection({ kind: 'tcp_master', name: 'a', host: '10.0.0.5', port: 502, unit_id: 3, timeout_ms: 1, polls: [poll] })).toBe(3);
    expect(await mock.addConnection({ kind: 'rtu_master', name: 'b', port: 'COM3', baud: 9600, data_bits: 8, parity: 'none', stop_bits: 1, unit_id: 1, timeout_ms: 1, polls: [] })).toBe(4);
    expect(await mock.addConnection({ kind: 'tcp_slave', name: 'c', bind_host: '0.0.0.0', bind_port: 0, unit_id: null, map: { holding: [], input: [], coils: [], discrete: [] } })).toBe(5);
    expect((await mock.listConnections()).slice(2).map((r) => [r.id, r.kind, r.running, r.detail])).toEqual([
      [3, 'tcp_master', false, '10.0.0.5:502 unit 3'],
      [4, 'rtu_master', false, 'COM3 9600bps unit 1'],
      [5, 'tcp_slave', false, '0.0.0.0:0'],
    ]);
    expect(await mock.getPolls(3)).toEqual([]);
    await mock.seedDemo();
    expect((await mock.listConnections()).map((r) => r.id)).toEqual([1, 2]);
    expect(await mock.addConnection({ kind: 'tcp_slave', name: 'd', bind_host: 'h', bind_port: 1, unit_id: 1, map: { holding: [], input: [], coils: [], discrete: [] } })).toBe(3);
  });

  it('starts, stops and removes rows with their events', async () => {
    await mock.stopConnection(2);
    await mock.startConnection(1);
    await mock.stopConnection(9);
    await mock.removeConnection(1);
    expect(events).toEqual([
      { type: 'conn_state', conn: 2, state: 'stopped' },
      { type: 'conn_state', conn: 1, state: 'connected' },
    ]);
    expect(await mock.listConnections()).toMatchObject([{ id: 2, running: false }]);
  });

  it('writes into the shared tables, cut to 16 bits, and keeps their lengths', async () => {
    await mock.writeValue(77, { op: 'register', addr: 5, value: 70000 });
    await mock.writeValue(2, { op: 'coil', addr: 1, on: true });
    await mock.writeValue(2, { op: 'register', addr: 8, value: 1 });
    await mock.writeValue(2, { op: 'registers', start: 0, values: [9, 9] });
    await mock.setSlaveRegisters(1, 'input', 3, [-1, 5]);
    await mock.setSlaveRegisters(1, 'holding', 2, [70000]);
    await mock.setSlaveBits(1, 'discrete', 7, [true, true]);
    await mock.setSlaveBits(1, 'coils', 0, [false]);
    expect(events.filter((e) => e.type === 'write_result')).toEqual(
      [77, 2, 2, 2].map((conn) => ({ type: 'write_result', conn, ok: true, text: 'write accepted' })),
    );
    const map = await mock.getSlaveMap(123);
    expect(map.holding).toEqual([{ start: 0, values: [250, 1013, 4464, 480, 1, 4464, 65530, 12] }]);
    expect(map.input).toEqual([{ start: 0, values: [4096, 100, 27315, 65535] }]);
    expect(map.coils[0]!.values.slice(0, 2)).toEqual([false, true]);
    expect(map.coils[0]!.values).toHaveLength(16);
    expect(map.discrete).toEqual([{ start: 0, values: [true, true, false, true, false, false, true, true] }]);
    vi.advanceTimersByTime(700);
    expect(polls(1)[0]).toEqual({ status: 'registers', values: [253, 1013, 4464, 482, 1, 4464, 65530, 12] });
  });

  it('stops delivering to an unsubscribed handler while the timer goes on', () => {
    const late: UiEvent[] = [];
    const stop = mock.onEvent((e) => late.push(e));
    vi.advanceTimersByTime(700);
    stop();
    vi.advanceTimersByTime(700);
    expect(late).toHaveLength(3);
    expect(events).toHaveLength(9);
  });
});
