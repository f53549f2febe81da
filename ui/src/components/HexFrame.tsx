import { memo } from 'react';

// Positions of the MBAP header, unit id and function code in a frame of at least 8 bytes.
function byteClass(i: number, count: number): string {
  if (count < 8 || i > 7) return 'hb';
  if (i < 6) return 'hb hb-mbap';
  return i === 6 ? 'hb hb-unit' : 'hb hb-fc';
}

export const HexFrame = memo(function HexFrame({ hex }: { hex: string }) {
  const bytes = hex.split(' ').filter((b) => b !== '');
  return (
    <span className="hex-frame">
      {bytes.map((b, i) => (
        <span key={i} className={byteClass(i, bytes.length)}>
          {b}
        </span>
      ))}
    </span>
  );
});
