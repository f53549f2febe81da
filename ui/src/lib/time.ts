const two = (n: number) => String(n).padStart(2, '0');

/** Local time of day as HH:MM:SS.mmm, the stamp of a traffic line. */
export function trafficTimestamp(now: Date = new Date()): string {
  return `${clockText(now)}.${String(now.getMilliseconds()).padStart(3, '0')}`;
}

/** Local time of day as HH:MM:SS (24-hour), the status bar clock. */
export function clockText(now: Date = new Date()): string {
  return `${two(now.getHours())}:${two(now.getMinutes())}:${two(now.getSeconds())}`;
}
