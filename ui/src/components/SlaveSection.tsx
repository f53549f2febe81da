import type { ReactNode } from 'react';

export const REF_BASES: Record<string, number> = { holding: 40001, input: 30001, coils: 1, discrete: 10001 };

export interface Point<T> {
  key: string;
  address: number;
  value: T;
}

/** Every value of every range in list order; an address held by two ranges shows twice. */
export function pointsOf<T>(ranges: { start: number; values: T[] }[]): Point<T>[] {
  return ranges.flatMap((r, ri) => r.values.map((value, i) => ({ key: `${ri}:${i}`, address: r.start + i, value })));
}

export function SlaveSection({ title, count, children }: { title: string; count: number; children: ReactNode }) {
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
