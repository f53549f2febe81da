import { act, render, screen } from '@testing-library/react';
import { useEffect, useState } from 'react';
import { BEAT_MS, onBeat } from '../src/lib/beat';
import { StatusBar } from '../src/components/StatusBar';

// performance.now() and Date both run on the fake clock; performance.now() starts at 0.
beforeEach(() => {
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'setInterval', 'clearInterval', 'Date', 'performance'] });
});
afterEach(() => vi.useRealTimers());

describe('the page beat', () => {
  it('runs what was asked between two beats together, on the next multiple of the beat', () => {
    const ran: [string, number, number][] = [];
    const note = (name: string) => (beat: number) => ran.push([name, beat, performance.now()]);
    vi.advanceTimersByTime(100);
    onBeat(note('a'));
    vi.advanceTimersByTime(200);
    onBeat(note('b'));
    const cancel = onBeat(note('cancelled'));
    onBeat(note('late'), 2 * BEAT_MS + 1);
    cancel();
    vi.advanceTimersByTime(BEAT_MS - 301);
    expect(ran).toEqual([]);
    vi.advanceTimersByTime(1);
    expect(ran).toEqual([
      ['a', BEAT_MS, BEAT_MS],
      ['b', BEAT_MS, BEAT_MS],
    ]);
    vi.advanceTimersByTime(2 * BEAT_MS);
    expect(ran.at(-1)).toEqual(['late', 3 * BEAT_MS, 3 * BEAT_MS]);
  });

  it('asked exactly on a beat, runs on that beat', () => {
    vi.advanceTimersByTime(2 * BEAT_MS);
    const ran: number[] = [];
    onBeat((beat) => ran.push(beat));
    vi.advanceTimersByTime(0);
    expect(ran).toEqual([2 * BEAT_MS]);
  });

  it('puts the state changes of a beat into the document before its task ends', () => {
    function Probe() {
      const [text, setText] = useState('before');
      useEffect(() => onBeat(() => setText('after')), []);
      return <span>{text}</span>;
    }
    render(<Probe />);
    // Outside act() React would draw a timer's changes in a later task of its own.
    const actEnvironment = (globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT;
    (globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = false;
    try {
      vi.advanceTimersByTime(BEAT_MS);
      expect(screen.getByText('after')).toBeInTheDocument();
    } finally {
      (globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = actEnvironment;
    }
  });
});

describe('the status bar clock', () => {
  it('is empty until its first beat in the next second, then moves on once a second, on beats', () => {
    vi.setSystemTime(new Date(2024, 0, 1, 12, 0, 0, 400));
    render(<StatusBar conn={null} frames={0} status="ready" isMock={false} />);
    const clock = () => document.querySelector('.sb-clock')!.textContent;
    const at = (ms: number) => act(() => vi.advanceTimersByTime(ms - performance.now()));
    // The second ends 600 ms from now; the first beat after it comes at 650 ms of the page's clock.
    const steps: [number, string][] = [
      [649, ''],
      [650, '12:00:01'],
      [1599, '12:00:01'],
      [1624, '12:00:01'],
      [1625, '12:00:02'],
      [2599, '12:00:02'],
      [2600, '12:00:03'],
    ];
    for (const [ms, text] of steps) {
      at(ms);
      expect([ms, clock()]).toEqual([ms, text]);
    }
  });
});
