import { memo, useLayoutEffect, useMemo, useRef } from 'react';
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
      <span className="tl-conn">{connName}</span>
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

export const TrafficLog = memo(function TrafficLog({ lines, conns }: Props) {
  const body = useRef<HTMLDivElement>(null);
  const names = useMemo(() => new Map(conns.map((c) => [c.id, c.name])), [conns]);
  const blocks = useBlocks(lines);

  // Keep the newest line in view: the end marker is the body's last child, so the largest scroll
  // offset aligns it with the bottom. Scrolling the body itself (rather than scrollIntoView) can
  // never move the page, which must not scroll as a whole.
  useLayoutEffect(() => {
    const el = body.current;
    if (el) el.scrollTop = el.scrollHeight;
  }, [lines]);

  return (
    <section className="traffic">
      <div className="traffic-head">
        Traffic
        <span className="traffic-meta">{lines.length} frames · live</span>
      </div>
      <div className="traffic-body" ref={body}>
        {lines.length === 0 ? (
          <div className="grid-hint">No frames yet.</div>
        ) : (
          blocks.map(([id, group]) => <Block key={id} lines={group} names={names} />)
        )}
        <div className="tl-end" />
      </div>
    </section>
  );
});
