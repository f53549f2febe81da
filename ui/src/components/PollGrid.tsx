import { memo, useState } from 'react';
import type { ConnectionSummary, PollDef, PollOutcome, WriteOp } from '../backend/types';
import {
  FUNCTION_TITLES,
  VALUE_FORMATS,
  WORD_ORDERS,
  isRegisterPoll,
  pollTabFunction,
  refNumber,
} from '../lib/format';
import { coilWrite, registerWrite, type WriteRequest } from '../lib/writes';
import { PollValues } from './PollValues';

interface Props {
  conn: ConnectionSummary;
  polls: PollDef[];
  outcomes: ReadonlyMap<number, PollOutcome>;
  format: string;
  order: string;
  onFormat: (format: string) => void;
  onOrder: (order: string) => void;
  onWrite: (op: WriteOp) => void;
  onWriteRefused: (reason: string) => void;
}

export const PollGrid = memo(function PollGrid({
  conn,
  polls,
  outcomes,
  format,
  order,
  onFormat,
  onOrder,
  onWrite,
  onWriteRefused,
}: Props) {
  const [selectedId, setSelectedId] = useState<number | null>(polls[0]?.id ?? null);
  const [addrText, setAddrText] = useState('0');
  const [valueText, setValueText] = useState('0');

  // A selection that the current list does not hold falls back to its first poll.
  const poll = polls.find((p) => p.id === selectedId) ?? polls[0] ?? null;
  const effectiveId = poll?.id ?? null;
  if (effectiveId !== selectedId) setSelectedId(effectiveId);

  const registerView = poll !== null && isRegisterPoll(poll.function);
  const outcome = poll ? outcomes.get(poll.id) : undefined;
  const send = (request: WriteRequest) => (request.ok ? onWrite(request.op) : onWriteRefused(request.reason));
  const addressField = (
    <input className="mono-input" aria-label="address" value={addrText} onChange={(e) => setAddrText(e.target.value)} />
  );

  return (
    <div className="grid-panel">
      <div className="grid-toolbar">
        <div className="poll-tabs">
          {polls.length === 0 ? (
            <span className="muted">This connection has no polls.</span>
          ) : (
            polls.map((p, i) => (
              <button
                type="button"
                key={`${i}:${p.id}`}
                className={p === poll ? 'poll-tab is-active' : 'poll-tab'}
                onClick={() => setSelectedId(p.id)}
              >
                <span className={p.enabled ? 'led-mini led-on' : 'led-mini led-off'} />
                {p.name}
                <span className="poll-tab-fn">{pollTabFunction(p.function)}</span>
              </button>
            ))
          )}
        </div>
        <div className="grid-controls">
          <label className="ctl">
            format
            <select value={format} onChange={(e) => onFormat(e.target.value)}>
              {VALUE_FORMATS.map((f) => (
                <option key={f.id} value={f.id}>
                  {f.label}
                </option>
              ))}
            </select>
          </label>
          <label className="ctl">
            word order
            <select value={order} disabled={!registerView} onChange={(e) => onOrder(e.target.value)}>
              {WORD_ORDERS.map((o) => (
                <option key={o.id} value={o.id}>
                  {o.label}
                </option>
              ))}
            </select>
          </label>
        </div>
      </div>
      {poll && (
        <div className="grid-subhead">
          <span className="subhead-conn" title={conn.name}>
            {conn.name}
          </span>
          <span className="subhead-fn">{FUNCTION_TITLES[poll.function] ?? poll.function}</span>
          <span className="subhead-range">
            {poll.qty} points @ {refNumber(poll.function, poll.start)} · every {poll.interval_ms} ms
          </span>
        </div>
      )}
      <div className="grid-scroll">
        {!poll ? (
          <div className="grid-hint">Select a poll to view its data.</div>
        ) : !outcome ? (
          <div className="grid-hint">Waiting for first response…</div>
        ) : (
          <PollValues poll={poll} outcome={outcome} format={format} order={order} registerView={registerView} />
        )}
      </div>
      {registerView && (
        <div className="write-bar">
          <span className="write-label">Write holding</span>
          {addressField}
          <span className="write-eq">=</span>
          <input className="mono-input" aria-label="value" value={valueText} onChange={(e) => setValueText(e.target.value)} />
          <button
            type="button"
            className="btn btn-small"
            onClick={() => send(registerWrite(addrText, valueText))}
          >
            Send (FC06)
          </button>
        </div>
      )}
      {poll?.function === 'read_coils' && (
        <div className="write-bar">
          <span className="write-label">Write coil</span>
          {addressField}
          <button type="button" className="btn btn-small" onClick={() => send(coilWrite(addrText, true))}>
            Set ON
          </button>
          <button
            type="button"
            className="btn btn-small btn-ghost"
            onClick={() => send(coilWrite(addrText, false))}
          >
            Set OFF
          </button>
        </div>
      )}
    </div>
  );
});
