import { BEAT_MS, onBeat } from './beat';

const PULSE = 'ledPulse';

const isPulse = (animation: Animation): animation is CSSAnimation =>
  animation instanceof CSSAnimation && animation.animationName === PULSE;

// In the middle of the step that begins on `beat`, so that no rounding lands on its neighbour.
function showStep(animation: CSSAnimation, beat: number) {
  if (animation.playState !== 'paused') animation.pause();
  animation.currentTime = beat + BEAT_MS / 2;
}

/**
 * Moves every running lamp's pulse on the page's beat (lib/beat.ts) instead of letting each
 * animation run on its own: a lamp shown at any moment then changes in step with the others, and
 * every step lands in the same frame as whatever else the beat changes. All lamps stand at the
 * same point of the pulse, that of the document's timeline.
 */
export function keepPulsesOnBeat(doc: Document): void {
  let stepping = false;
  const step = (beat: number) => {
    const pulses = doc.getAnimations().filter(isPulse);
    for (const animation of pulses) showStep(animation, beat);
    stepping = pulses.length > 0;
    if (stepping) onBeat(step);
  };
  doc.addEventListener('animationstart', (event) => {
    if (event.animationName !== PULSE || !(event.target instanceof Element)) return;
    const lastBeat = Math.floor(performance.now() / BEAT_MS) * BEAT_MS;
    for (const animation of event.target.getAnimations({ subtree: true })) {
      if (isPulse(animation)) showStep(animation, lastBeat);
    }
    if (!stepping) {
      stepping = true;
      onBeat(step);
    }
  });
}
