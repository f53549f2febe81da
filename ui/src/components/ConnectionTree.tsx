import { memo } from 'react';
import type { ConnectionSummary } from '../backend/types';
import { isSlave, kindBadge, kindLabel } from './kinds';

interface Props {
  conns: ConnectionSummary[];
  selected: number | null;
  onSelect: (id: number) => void;
  onStart: (id: number) => void;
  onStop: (id: number) => void;
  onRemove: (id: number) => void;
  onAdd: () => void;
}

type RowProps = Omit<Props, 'conns' | 'onAdd' | 'selected'> & { conn: ConnectionSummary; isSelected: boolean };

function ConnRow({ conn, isSelected, onSelect, onStart, onStop, onRemove }: RowProps) {
  return (
    <li className={isSelected ? 'conn-row is-selected' : 'conn-row'} onClick={() => onSelect(conn.id)}>
      <span className={conn.running ? 'led led-on' : 'led led-off'} title={conn.running ? 'running' : 'stopped'} />
      <span className={`kind-badge ${isSlave(conn.kind) ? 'badge-s' : 'badge-m'}`}>{kindBadge(conn.kind)}</span>
      <div className="conn-text">
        <span className="conn-name" title={conn.name}>
          {conn.name}
        </span>
        <span className="conn-detail">{conn.detail}</span>
      </div>
      {/* Actions must not change the selection. */}
      <div className="conn-actions" onClick={(e) => e.stopPropagation()}>
        {conn.running ? (
          <button type="button" className="icon-btn" title="Stop" onClick={() => onStop(conn.id)}>
            ▮▮
          </button>
        ) : (
          <button type="button" className="icon-btn icon-go" title="Start" onClick={() => onStart(conn.id)}>
            ▶
          </button>
        )}
        <button type="button" className="icon-btn icon-danger" title="Remove" onClick={() => onRemove(conn.id)}>
          ✕
        </button>
      </div>
    </li>
  );
}

export const ConnectionTree = memo(function ConnectionTree(props: Props) {
  const { conns, selected, onAdd } = props;
  const running = conns.filter((c) => c.running).length;
  const section = (rows: ConnectionSummary[]) => (
    <ul className="conn-list">
      {rows.length === 0 ? (
        <li className="conn-empty">none</li>
      ) : (
        rows.map((c) => <ConnRow key={c.id} {...props} conn={c} isSelected={c.id === selected} />)
      )}
    </ul>
  );
  return (
    <aside className="tree">
      <div className="tree-head">
        Connections
        <button type="button" className="icon-btn" title="Add connection" onClick={onAdd}>
          +
        </button>
      </div>
      <div className="tree-section-label">Masters</div>
      {section(conns.filter((c) => !isSlave(c.kind)))}
      <div className="tree-section-label">Slaves / simulators</div>
      {section(conns.filter((c) => isSlave(c.kind)))}
      <div className="tree-foot">
        {conns.length} connection{conns.length === 1 ? '' : 's'} · {running} running
      </div>
      <div className="sr-only">{conns.map((c) => kindLabel(c.kind)).join(', ')}</div>
    </aside>
  );
});
