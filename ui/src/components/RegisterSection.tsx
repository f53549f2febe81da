import type { RegRange, RegisterTable } from '../backend/types';
import { hex4 } from '../lib/format';
import { CellInput } from './CellInput';
import { RegTable } from './RegTable';
import { REF_BASES, SlaveSection, pointsOf } from './SlaveSection';

interface Props {
  title: string;
  table: RegisterTable;
  ranges: RegRange[];
  onSet: (table: RegisterTable, start: number, values: number[]) => void;
  focus: (delta: 1 | -1) => void;
}

export function RegisterSection({ title, table, ranges, onSet, focus }: Props) {
  const points = pointsOf(ranges);
  return (
    <SlaveSection title={title} count={points.length}>
      <RegTable className="reg-table slave-table" columns={['ADDR', 'REF', 'HEX', 'VALUE']}>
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
      </RegTable>
    </SlaveSection>
  );
}
