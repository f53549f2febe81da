import { memo } from 'react';

export const EmptyState = memo(function EmptyState({ onNew }: { onNew: () => void }) {
  return (
    <div className="empty-state">
      <div className="empty-glyph">⬡</div>
      <h2>No connection selected</h2>
      <p>Add a Modbus master or slave to begin. Quelmar polls devices, simulates them, and shows every byte on the wire.</p>
      <button type="button" className="btn-primary" onClick={onNew}>
        + New connection
      </button>
    </div>
  );
});
