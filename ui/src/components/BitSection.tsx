import type { BitRange, BitTable } from '../backend/types';
import { RegTable } from './RegTable';
import { REF_BASES, SlaveSection, pointsOf } from './SlaveSection';

interface Props {
  title: string;
  table: BitTable;
  ranges: BitRange[];
  onSet: (table: BitTable, start: number, values: boolean[]) => void;
}

export function BitSection({ title, table, ranges, onSet }: Props) {
  const points = pointsOf(ranges);
  return (
    <SlaveSection title={title} count={points.length}>
      <RegTable className="reg-table slave-table" columns={['ADDR', 'REF', 'STATE']}>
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
      </RegTable>
    </SlaveSection>
  );
}
