import { flushSync } from 'react-dom';

/**
 * One beat for everything the page changes by itself: the lamps' pulse steps (lib/pulse.ts), the
 * clock, and the traffic and poll outcomes that arrive between two beats. Without a GPU the window
 * pays for every frame it draws, mostly whatever changed in it, so everything that changes on a
 * beat is changed in one task and drawn in one frame.
 *
 * The beat is the pulse's step: the `ledPulse` animation takes 8 steps per 2.6 s period.
 */
export const BEAT_MS = 325;

type Waiting = { at: number; callback: (beat: number) => void };

let waiting: Waiting[] = [];
let timer: ReturnType<typeof setTimeout> | null = null;
let timerAt = Number.POSITIVE_INFINITY;

/** The first beat at or after `time` (milliseconds of performance.now()). */
export function beatAt(time: number): number {
  return Math.ceil(time / BEAT_MS) * BEAT_MS;
}

function arm() {
  const next = waiting.reduce((soonest, w) => Math.min(soonest, w.at), Number.POSITIVE_INFINITY);
  if (next === timerAt) return;
  if (timer !== null) clearTimeout(timer);
  timer = null;
  timerAt = next;
  if (next !== Number.POSITIVE_INFINITY) timer = setTimeout(run, Math.max(0, next - performance.now()));
}

function run() {
  timer = null;
  timerAt = Number.POSITIVE_INFINITY;
  const now = performance.now();
  const due = waiting.filter((w) => w.at <= now);
  waiting = waiting.filter((w) => w.at > now);
  // The page's state changes made here reach the document before this task ends, together with
  // the pulse's step, rather than in a later task of their own that could be drawn apart.
  flushSync(() => {
    for (const w of due) w.callback(w.at);
  });
  arm();
}

/**
 * Runs `callback` once, on the first beat after now (or, with `notBefore`, the first beat at or
 * after that time of performance.now()), with that beat's time. The answer cancels it.
 */
export function onBeat(callback: (beat: number) => void, notBefore = performance.now()): () => void {
  const entry: Waiting = { at: beatAt(Math.max(notBefore, performance.now())), callback };
  waiting.push(entry);
  arm();
  return () => {
    waiting = waiting.filter((w) => w !== entry);
    arm();
  };
}
