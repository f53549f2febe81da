import { memo, useEffect, useState } from 'react';
import type { ConnectionSummary } from '../backend/types';
import { onBeat } from '../lib/beat';
import { clockText } from '../lib/time';

interface Props {
  conn: ConnectionSummary | null;
  frames: number;
  status: string;
  isMock: boolean;
}

// One formatter for the page's locale; making one per redraw is slow when frames flood in.
const grouping = new Intl.NumberFormat();

/** A text that gives way to its neighbours: cut with an ellipsis, its full text on hover. */
function Fitted({ className, text }: { className: string; text: string }) {
  return (
    <span className={`sb-text ${className}`} title={text}>
      {text}
    </span>
  );
}

// The time moves on on the page's first beat in each new second, in a frame the lamps draw anyway.
function Clock() {
  const [text, setText] = useState('');
  useEffect(() => {
    let cancel = () => {};
    const next = () => {
      cancel = onBeat(
        () => {
          setText(clockText());
          next();
        },
        performance.now() + 1000 - (Date.now() % 1000),
      );
    };
    next();
    return () => cancel();
  }, []);
  return <span className="sb-item sb-clock">{text}</span>;
}

export const StatusBar = memo(function StatusBar({ conn, frames, status, isMock }: Props) {
  return (
    <footer className="statusbar">
      <span className="sb-item sb-fit">
        <span className={conn?.running ? 'led-mini led-on' : 'led-mini led-off'} />
        <Fitted className="sb-conn" text={conn ? `${conn.name} — ${conn.running ? 'running' : 'stopped'}` : 'no selection'} />
      </span>
      <span className="sb-sep" />
      <span className="sb-item sb-fit sb-fit-short">
        <Fitted className="sb-detail" text={conn ? conn.detail : '—'} />
      </span>
      <span className="sb-spacer" />
      <span className="sb-item sb-fit">
        <Fitted className="sb-status" text={status} />
      </span>
      <span className="sb-sep" />
      <span className="sb-item">frames {grouping.format(frames)}</span>
      <span className="sb-sep" />
      <span className="sb-item">{isMock ? 'transport: simulated' : 'transport: live'}</span>
      <span className="sb-sep" />
      <Clock />
    </footer>
  );
});
