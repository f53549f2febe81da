import { render, screen } from '@testing-library/react';
import { HexFrame } from '../src/components/HexFrame';
import { TrafficLog } from '../src/components/TrafficLog';
import type { TrafficLine } from '../src/components/traffic';
import { master } from './scripted';

const line = (key: number, changes: Partial<TrafficLine> = {}): TrafficLine => ({
  key,
  conn: 1,
  dir: 'rx',
  hex: '00 01',
  note: 'response',
  ts: '09:05:07.042',
  ...changes,
});

describe('HexFrame', () => {
  it.each([
    [
      '00 01 00 00 00 05 01 03 02 00 2a',
      ['hb hb-mbap', 'hb hb-mbap', 'hb hb-mbap', 'hb hb-mbap', 'hb hb-mbap', 'hb hb-mbap', 'hb hb-unit', 'hb hb-fc', 'hb', 'hb', 'hb'],
    ],
    ['01 03 00 00 00 08 44 0c', ['hb hb-mbap', 'hb hb-mbap', 'hb hb-mbap', 'hb hb-mbap', 'hb hb-mbap', 'hb hb-mbap', 'hb hb-unit', 'hb hb-fc']],
    ['00 01 00 00 00 03 01', ['hb', 'hb', 'hb', 'hb', 'hb', 'hb', 'hb']],
    [' 0a  0b ', ['hb', 'hb']],
    ['', []],
  ])('marks the bytes of %j', (hex, classes) => {
    const { container } = render(<HexFrame hex={hex} />);
    const bytes = [...container.querySelectorAll('.hex-frame > span')];
    expect(bytes.map((b) => b.className)).toEqual(classes);
    expect(bytes.map((b) => b.textContent).join(' ')).toBe(hex.trim().split(/ +/).filter(Boolean).join(' '));
  });
});

describe('TrafficLog', () => {
  it('shows the empty log', () => {
    render(<TrafficLog lines={[]} conns={[]} />);
    expect(screen.getByText('No frames yet.')).toHaveClass('grid-hint');
    expect(screen.getByText('0 frames · live')).toHaveClass('traffic-meta');
  });

  it('draws each line with its connection, direction and note', () => {
    render(
      <TrafficLog
        lines={[line(1, { dir: 'tx', note: 'request' }), line(2, { conn: 7, note: 'exception: ILLEGAL FUNCTION' })]}
        conns={[master(1, 'Field master')]}
      />,
    );
    const rows = [...document.querySelectorAll('.tline')];
    expect(rows.map((r) => r.className)).toEqual(['tline tx', 'tline rx']);
    expect(rows.map((r) => [...r.children].map((c) => c.textContent))).toEqual([
      ['09:05:07.042', 'Field master', 'TX', '0001', 'request'],
      ['09:05:07.042', '#7', 'RX', '0001', 'exception: ILLEGAL FUNCTION'],
    ]);
    expect(rows[0]!.querySelector('.tl-dir')).toHaveClass('dir-tx');
    expect(rows[0]!.querySelector('.tl-note')).not.toHaveClass('note-exc');
    expect(rows[1]!.querySelector('.tl-note')).toHaveClass('note-exc');
    expect(screen.getByText('2 frames · live')).toBeInTheDocument();
  });

  it('keeps drawn rows when lines are added and scrolls to the newest', () => {
    const first = [line(1), line(2)];
    const { rerender } = render(<TrafficLog lines={first} conns={[]} />);
    const before = document.querySelectorAll('.tline')[1];
    const body = document.querySelector('.traffic-body') as HTMLElement;
    Object.defineProperty(body, 'scrollHeight', { value: 480, configurable: true });
    rerender(<TrafficLog lines={[...first.slice(1), line(3)]} conns={[]} />);
    expect(document.querySelectorAll('.tline')[0]).toBe(before);
    expect(body.scrollTop).toBe(480);
  });

  it('redraws no row of a long log when the oldest lines go and new ones come', () => {
    const many = Array.from({ length: 400 }, (_, k) => line(k, { note: `n${k}` }));
    const { rerender } = render(<TrafficLog lines={many} conns={[]} />);
    const kept = [...document.querySelectorAll('.tline')].slice(10);
    const next = [...many.slice(10), ...Array.from({ length: 10 }, (_, i) => line(400 + i, { note: `n${400 + i}` }))];
    rerender(<TrafficLog lines={next} conns={[]} />);
    const rows = [...document.querySelectorAll('.tline')];
    expect(rows).toHaveLength(400);
    expect(rows.slice(0, 390).every((row, i) => row === kept[i])).toBe(true);
    expect(rows.map((r) => r.lastChild!.textContent)).toEqual(next.map((l) => l.note));
  });
});
