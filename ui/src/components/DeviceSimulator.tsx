import { memo, useCallback, useRef } from 'react';
import type { BitTable, ConnectionSummary, MapDef, RegisterTable } from '../backend/types';
import { BitSection } from './BitSection';
import { RegisterSection } from './RegisterSection';

interface Props {
  conn: ConnectionSummary;
  map: MapDef | null;
  onSetRegisters: (table: RegisterTable, start: number, values: number[]) => void;
  onSetBits: (table: BitTable, start: number, values: boolean[]) => void;
  onEditing: (editing: boolean) => void;
}

export const DeviceSimulator = memo(function DeviceSimulator({ conn, map, onSetRegisters, onSetBits, onEditing }: Props) {
  // How many register cells hold the focus; the page pauses its map refresh while any does.
  const focusCount = useRef(0);
  const focus = useCallback(
    (delta: 1 | -1) => {
      focusCount.current = Math.max(0, focusCount.current + delta);
      onEditing(focusCount.current > 0);
    },
    [onEditing],
  );

  return (
    <div className="slave-view">
      <div className="grid-subhead">
        <span className="subhead-conn" title={conn.name}>
          {conn.name}
        </span>
        <span className="subhead-fn">Device simulator</span>
        <span className="subhead-range">edit any table — masters read what you set here</span>
      </div>
      <div className="slave-scroll">
        {!map ? (
          <div className="grid-hint">Loading device map…</div>
        ) : (
          <div className="slave-grid">
            <RegisterSection title="Holding registers" table="holding" ranges={map.holding} onSet={onSetRegisters} focus={focus} />
            <RegisterSection title="Input registers" table="input" ranges={map.input} onSet={onSetRegisters} focus={focus} />
            <BitSection title="Coils" table="coils" ranges={map.coils} onSet={onSetBits} />
            <BitSection title="Discrete inputs" table="discrete" ranges={map.discrete} onSet={onSetBits} />
          </div>
        )}
      </div>
    </div>
  );
});
