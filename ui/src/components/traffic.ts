/** One line of the traffic log, built by the page frame from a "traffic" event. */
export interface TrafficLine {
  key: number;
  conn: number;
  dir: string;
  hex: string;
  note: string;
  ts: string;
}

export const MAX_TRAFFIC_LINES = 400;

/** Appends lines, keeping only the newest MAX_TRAFFIC_LINES. */
export function appendLines(lines: readonly TrafficLine[], added: readonly TrafficLine[]): TrafficLine[] {
  const all = lines.concat(added);
  return all.length > MAX_TRAFFIC_LINES ? all.slice(all.length - MAX_TRAFFIC_LINES) : all;
}
