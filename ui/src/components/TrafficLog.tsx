import { memo, useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState, type RefObject } from 'react';
import type { ConnectionSummary } from '../backend/types';
import { HexFrame } from './HexFrame';
import type { TrafficLine } from './traffic';

interface Props {
  lines: TrafficLine[];
  conns: ConnectionSummary[];
}

// A line never changes once made, so a row redraws only when its connection's name does.
const Row = memo(function Row({ line, connName }: { line: TrafficLine; connName: string }) {
  return (
    <div className={`tline ${line.dir}`}>
      <span className="tl-ts">{line.ts}</span>
      <span className="tl-conn" title={connName}>
        {connName}
      </span>
      <span className={`tl-dir dir-${line.dir}`}>{line.dir.toUpperCase()}</span>
      <HexFrame hex={line.hex} />
      <span className={line.note.startsWith('exception') ? 'tl-note note-exc' : 'tl-note'}>{line.note}</span>
    </div>
  );
});

// Lines are grouped by key into blocks that keep their identity while their lines stay the same:
// a new batch of lines then redraws only the first and last blocks, not all 400 rows. A block adds
// no element of its own.
const BLOCK_LINES = 50;

const Block = memo(function Block({ lines, names }: { lines: TrafficLine[]; names: ReadonlyMap<number, string> }) {
  return (
    <>
      {lines.map((line) => (
        <Row key={line.key} line={line} connName={names.get(line.conn) ?? `#${line.conn}`} />
      ))}
    </>
  );
});

function useBlocks(lines: TrafficLine[]): [number, TrafficLine[]][] {
  const cache = useRef(new Map<number, TrafficLine[]>());
  return useMemo(() => {
    const groups = new Map<number, TrafficLine[]>();
    for (const line of lines) {
      const id = Math.floor(line.key / BLOCK_LINES);
      const group = groups.get(id);
      if (group) group.push(line);
      else groups.set(id, [line]);
    }
    const next = new Map<number, TrafficLine[]>();
    for (const [id, group] of groups) {
      const prev = cache.current.get(id);
      const same = prev && prev.length === group.length && prev[0] === group[0] && prev.at(-1) === group.at(-1);
      next.set(id, same ? prev : group);
    }
    cache.current = next;
    return [...next];
  }, [lines]);
}

// Only the lines in and near the visible part of the body are drawn; two spacers stand in for the
// others. With every byte its own element, drawing all 400 lines made each frame of a traffic flood
// lay out and paint thousands of elements: tasks of 100 ms and more on the main thread.
const OVERSCAN_LINES = 10;

interface View {
  top: number;
  height: number;
  lineHeight: number;
  lines: TrafficLine[];
}

function useLineWindow(body: RefObject<HTMLDivElement>, lines: TrafficLine[]) {
  const [view, setView] = useState<View | null>(null);
  const current = useRef(lines);
  current.current = lines;

  const measure = useCallback(() => {
    const el = body.current;
    const rows = el?.getElementsByClassName('tline');
    const row = rows?.[rows.length - 1];
    const lineHeight = row?.getBoundingClientRect().height ?? 0;
    // Without layout (no height known yet) every line is drawn.
    if (!el || el.clientHeight === 0 || lineHeight === 0) return;
    const next = { top: el.scrollTop, height: el.clientHeight, lineHeight, lines: current.current };
    setView((prev) =>
      prev && prev.top === next.top && prev.height === next.height && prev.lineHeight === next.lineHeight && prev.lines === next.lines
        ? prev
        : next,
    );
  }, [body]);

  useEffect(() => {
    const el = body.current;
    if (!el || typeof ResizeObserver === 'undefined') return;
    const observer = new ResizeObserver(measure);
    observer.observe(el);
    return () => observer.disconnect();
  }, [body, measure]);

  if (!view) return { first: 0, last: lines.length, lineHeight: 0, measure };
  const shown = Math.ceil(view.height / view.lineHeight) + 1;
  // New lines always bring the end into view, so a list the view has not seen is drawn from its end.
  const top = view.lines === lines ? Math.floor(view.top / view.lineHeight) : lines.length - shown;
  const first = Math.max(0, Math.min(top, lines.length - shown) - OVERSCAN_LINES);
  const last = Math.min(lines.length, first + shown + 2 * OVERSCAN_LINES);
  return { first, last, lineHeight: view.lineHeight, measure };
}

export const TrafficLog = memo(function TrafficLog({ lines, conns }: Props) {
  const body = useRef<HTMLDivElement>(null);
  const names = useMemo(() => new Map(conns.map((c) => [c.id, c.name])), [conns]);
  const { first, last, lineHeight, measure } = useLineWindow(body, lines);
  const shownLines = useMemo(() => lines.slice(first, last), [lines, first, last]);
  const blocks = useBlocks(shownLines);

  // Keep the newest line in view: the end marker is the body's last child, so the largest scroll
  // offset aligns it with the bottom. Scrolling the body itself (rather than scrollIntoView) can
  // never move the page, which must not scroll as a whole.
  useLayoutEffect(() => {
    const el = body.current;
    if (el) el.scrollTop = el.scrollHeight;
    measure();
  }, [lines, measure]);

  return (
    <section className="traffic">
      <div className="traffic-head">
        Traffic
        <span className="traffic-meta">{lines.length} frames · live</span>
      </div>
      <div className="traffic-body" ref={body} onScroll={measure}>
        {lines.length === 0 ? (
          <div className="grid-hint">No frames yet.</div>
        ) : (
          <>
            {first > 0 && <div style={{ height: first * lineHeight }} />}
            {blocks.map(([id, group]) => (
              <Block key={id} lines={group} names={names} />
            ))}
            {last < lines.length && <div style={{ height: (lines.length - last) * lineHeight }} />}
          </>
        )}
        <div className="tl-end" />
      </div>
    </section>
  );
});
