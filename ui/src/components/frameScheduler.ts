/**
 * Runs the callback once, before the next paint; a timer stands in where frames are not drawn
 * (a hidden or headless window), so queued work is never held back for long.
 */
export function scheduleFrame(callback: () => void) {
  let done = false;
  const run = () => {
    if (done) return;
    done = true;
    callback();
  };
  if (typeof requestAnimationFrame === 'function') requestAnimationFrame(run);
  setTimeout(run, 50);
}
