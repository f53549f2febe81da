const PULSE = 'ledPulse';

/**
 * Keeps every running lamp's pulse in step with the others. A CSS animation starts when its lamp
 * appears, so lamps shown at different moments would each move on at their own instants, and
 * each instant is a frame the window must draw; started together at the timeline's origin, all
 * lamps change in the same frames.
 */
export function keepPulsesInStep(doc: Document): void {
  doc.addEventListener('animationstart', (event) => {
    if (event.animationName !== PULSE || !(event.target instanceof Element)) return;
    for (const animation of event.target.getAnimations({ subtree: true })) {
      if (animation instanceof CSSAnimation && animation.animationName === PULSE) animation.startTime = 0;
    }
  });
}
