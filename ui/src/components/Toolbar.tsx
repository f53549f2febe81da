import { memo } from 'react';

interface Props {
  isMock: boolean;
  onNew: () => void;
  onSave: () => void;
}

export const Toolbar = memo(function Toolbar({ isMock, onNew, onSave }: Props) {
  return (
    <header className="toolbar">
      <div className="brand">
        <span className="brand-mark">▍▌▍</span>
        <span className="brand-name">QUELMAR</span>
        <span className="brand-ver">v0.1</span>
      </div>
      <div className="toolbar-spacer" />
      <div className="toolbar-actions">
        <button type="button" className="btn" onClick={onNew}>
          <span className="btn-glyph">+</span> New connection
        </button>
        <button type="button" className="btn btn-ghost" onClick={onSave}>
          Save workspace
        </button>
      </div>
      <div className={isMock ? 'mode-pill mode-demo' : 'mode-pill mode-live'}>
        <span className="mode-led" />
        {isMock ? 'DEMO DATA' : 'LIVE'}
      </div>
    </header>
  );
});
