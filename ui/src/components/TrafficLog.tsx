import { memo, useLayoutEffect, useRef } from 'react';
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

export const TrafficLog = memo(function TrafficLog({ lines, conns }: Props) {
  const body = useRef<HTMLDivElement>(null);

  // Keep the newest line in view. Scrolling the body itself (rather than scrollIntoView) can never
  // move the page, which must not scroll as a whole.
  // The end marker is the body's last child, so the largest scroll offset aligns it with the bottom.
  useLayoutEffect(() => {
    const el = body.current;
    if (el) el.scrollTop = el.scrollHeight;
  }, [lines]);

  const names = new Map(conns.map((c) => [c.id, c.name]));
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
          lines.map((line) => <Row key={line.key} line={line} connName={names.get(line.conn) ?? `#${line.conn}`} />)
        )}
        <div className="tl-end" />
      </div>
    </section>
  );
});
