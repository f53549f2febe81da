import { useEffect, useRef, useState } from 'react';
import { toRegister } from '../lib/numbers';

interface Props {
  value: number;
  onCommit: (value: number) => void;
  focus: (delta: 1 | -1) => void;
}

/** An editable register value; the map's refreshes never overwrite what the user is typing. */
export function CellInput({ value, onCommit, focus }: Props) {
  const [text, setText] = useState(String(value));
  const focused = useRef(false);
  // The text the cell had when it got the focus: leaving it unchanged must not send the old
  // number back over a value that a master wrote meanwhile.
  const textAtFocus = useRef(text);

  useEffect(() => {
    if (!focused.current) setText(String(value));
  }, [value]);

  // A cell removed while it has the focus gets no blur; without this report the page would keep
  // its map refresh paused for good.
  useEffect(
    () => () => {
      if (focused.current) focus(-1);
    },
    [focus],
  );

  return (
    <input
      className="cell-input"
      spellCheck={false}
      value={text}
      onChange={(e) => setText(e.target.value)}
      onFocus={() => {
        focused.current = true;
        textAtFocus.current = text;
        focus(1);
      }}
      onBlur={() => {
        focused.current = false;
        focus(-1);
        if (text === textAtFocus.current) {
          setText(String(value));
          return;
        }
        const committed = toRegister(text);
        if (committed !== null) onCommit(committed);
      }}
      onKeyDown={(e) => {
        if (e.key === 'Enter') e.currentTarget.blur();
      }}
    />
  );
}
