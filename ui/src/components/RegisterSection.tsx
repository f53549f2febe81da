import type { ReactNode } from 'react';
import type { BitRange, BitTable, RegRange, RegisterTable } from '../backend/types';
import { hex4 } from '../lib/format';
import { CellInput } from './CellInput';

const REF_BASES: Record<string, number> = { holding: 40001, input: 30001, coils: 1, discrete: 10001 };

interface Point<T> {
  key: string;
  address: number;
  value: T;
}

/** Every value of every range in list order; an address held by two ranges shows twice. */
function pointsOf<T>(ranges: { start: number; values: T[] }[]): Point<T>[] {
  return ranges.flatMap((r, ri) => r.values.map((value, i) => ({ key: `${ri}:${i}`, address: r.start + i, value })));
}

function Section({ title, count, children }: { title: string; count: number; children: ReactNode }) {
  return (
    <section className="slave-section">
      <div className="slave-section-head">
        {title}
        <span className="slave-count">{count} pts</span>
      </div>
      {count === 0 ? <div className="slave-empty">no points defined</div> : children}
    </section>
  );
}

interface RegisterProps {
  title: string;
  table: RegisterTable;
  ranges: RegRange[];
  onSet: (table: RegisterTable, start: number, values: number[]) => void;
  focus: (delta: 1 | -1) => void;
}

export function RegisterSection({ title, table, ranges, onSet, focus }: RegisterProps) {
  const points = pointsOf(ranges);
  return (
    <Section title={title} count={points.length}>
      <table className="reg-table slave-table">
        <thead>
          <tr>
            <th>ADDR</th>
            <th>REF</th>
            <th>HEX</th>
            <th>VALUE</th>
          </tr>
        </thead>
        <tbody>
          {points.map((p) => (
            <tr key={p.key}>
              <td className="mono dim">{p.address}</td>
              <td className="mono">{REF_BASES[table]! + p.address}</td>
              <td className="mono hex">{hex4(p.value)}</td>
              <td className="mono">
                <CellInput value={p.value} focus={focus} onCommit={(v) => onSet(table, p.address, [v])} />
              </td>
            </tr>
          ))}
        </tbody>
      </table>
    </Section>
  );
}

interface BitProps {
  title: string;
  table: BitTable;
  ranges: BitRange[];
  onSet: (table: BitTable, start: number, values: boolean[]) => void;
}

export function BitSection({ title, table, ranges, onSet }: BitProps) {
  const points = pointsOf(ranges);
  return (
    <Section title={title} count={points.length}>
      <table className="reg-table slave-table">
        <thead>
          <tr>
            <th>ADDR</th>
            <th>REF</th>
            <th>STATE</th>
          </tr>
        </thead>
        <tbody>
          {points.map((p) => (
            <tr key={p.key}>
              <td className="mono dim">{p.address}</td>
              <td className="mono">{REF_BASES[table]! + p.address}</td>
              <td>
                <button
                  type="button"
                  className={p.value ? 'bit-pill bit-toggle bit-on' : 'bit-pill bit-toggle bit-off'}
                  onClick={() => onSet(table, p.address, [!p.value])}
                >
                  {p.value ? 'ON' : 'OFF'}
                </button>
              </td>
            </tr>
          ))}
        </tbody>
      </table>
    </Section>
  );
}
