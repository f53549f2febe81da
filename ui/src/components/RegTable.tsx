import type { ReactNode } from 'react';

/** The register and bit tables of the poll view and the device simulator share one frame. */
export function RegTable({ columns, className = 'reg-table', children }: { columns: string[]; className?: string; children: ReactNode }) {
  return (
    <table className={className}>
      <thead>
        <tr>
          {columns.map((c) => (
            <th key={c}>{c}</th>
          ))}
        </tr>
      </thead>
      <tbody>{children}</tbody>
    </table>
  );
}
