// What the benchmark installs in the page before its script runs. Playwright serialises these
// functions into the page: they must not use anything from this module's scope.

export interface FloodStats {
  events: number;
  traffic: number;
  elapsedMs: number;
  /** Main-thread tasks over 50 ms while the flood ran: their durations in ms. */
  longTasks: number[];
}

export interface RowProbe {
  /** Commits in which the traffic lines changed. */
  commits: number;
  /** Rows that stayed from one such commit to the next, summed over the commits. */
  keptRows: number;
  /** Of those, the rows that were drawn again, summed, and the most in one commit. */
  redrawnRows: number;
  maxRedrawnInCommit: number;
}

export interface BenchControl {
  /** Emits "ui-event"s for the demo master at `rate` events a second: request, response, poll. */
  startFlood(rate: number): void;
  stopFlood(): FloodStats;
  /** The frame count the status bar shows: the traffic events the page has taken in. */
  framesShown(): number;
  startRowProbe(): void;
  stopRowProbe(): RowProbe;
}

declare global {
  interface Window {
    __bench?: BenchControl;
  }
}

export function installBench(): void {
  const longTasks: PerformanceEntry[] = [];
  new PerformanceObserver((list) => longTasks.push(...list.getEntries())).observe({ type: 'longtask', buffered: true });

  // --- the flood: events emitted through the emulated shell on a 5 ms timer, catching up with the
  // clock on each tick, so a main thread that falls behind makes the bursts (and tasks) longer.
  let timer: ReturnType<typeof setInterval> | null = null;
  let t0 = 0;
  let events = 0;
  let traffic = 0;
  let tid = 0;
  const hex2 = (n: number) => (n & 0xff).toString(16).padStart(2, '0');
  const emitOne = () => {
    const shell = window.__fakeShell!;
    const phase = events % 3;
    if (phase === 0) {
      tid = (tid + 1) & 0xffff;
      const t = `${hex2(tid >> 8)} ${hex2(tid)}`;
      shell.emit({ type: 'traffic', conn: 2, dir: 'tx', hex: `${t} 00 00 00 06 01 03 00 00 00 08`, note: 'request' });
      traffic++;
    } else if (phase === 1) {
      const t = `${hex2(tid >> 8)} ${hex2(tid)}`;
      shell.emit({
        type: 'traffic',
        conn: 2,
        dir: 'rx',
        hex: `${t} 00 00 00 13 01 03 10 00 fd 03 f5 10 6c 01 e2 00 01 00 00 ff fa ${hex2(tid >> 8)} ${hex2(tid)}`,
        note: 'response',
      });
      traffic++;
    } else {
      // Values that change at every poll: every VALUE cell of the row redraws and flashes.
      shell.emit({
        type: 'poll',
        conn: 2,
        poll_id: 1,
        outcome: { status: 'registers', values: [253, 1013, 4204, 488 + (tid % 40), 1, 0, 65530, tid] },
      });
    }
    events++;
  };

  // --- the row probe: React's development-tools hook sees every commit; a traffic row whose props
  // object is new was drawn again (a memoised row that bails out keeps its props object).
  let probing = false;
  let previous: Map<string | null, unknown> | null = null;
  const probe: RowProbe = { commits: 0, keptRows: 0, redrawnRows: 0, maxRedrawnInCommit: 0 };
  interface Fiber {
    tag: number;
    key: string | null;
    memoizedProps: unknown;
    child: Fiber | null;
    sibling: Fiber | null;
    return: Fiber | null;
  }
  const rowsOf = (root: { current: Fiber }) => {
    const rows = new Map<string | null, unknown>();
    const stack: Fiber[] = [root.current];
    while (stack.length > 0) {
      const f = stack.pop()!;
      if (f.sibling) stack.push(f.sibling);
      const className = (f.memoizedProps as { className?: unknown } | null)?.className;
      if (f.tag === 5 && typeof className === 'string' && className.startsWith('tline ') && f.return) {
        rows.set(f.return.key, f.return.memoizedProps);
      } else if (f.child) stack.push(f.child);
    }
    return rows;
  };
  (window as unknown as Record<string, unknown>).__REACT_DEVTOOLS_GLOBAL_HOOK__ = {
    supportsFiber: true,
    renderers: new Map(),
    inject: () => 1,
    checkDCE: () => {},
    onCommitFiberUnmount: () => {},
    onPostCommitFiberRoot: () => {},
    onCommitFiberRoot: (_id: number, root: { current: Fiber }) => {
      if (!probing) return;
      const rows = rowsOf(root);
      if (previous) {
        let kept = 0;
        let redrawn = 0;
        for (const [key, props] of rows) {
          if (!previous.has(key)) continue;
          kept++;
          if (previous.get(key) !== props) redrawn++;
        }
        if (kept !== previous.size || kept !== rows.size) {
          probe.commits++;
          probe.keptRows += kept;
          probe.redrawnRows += redrawn;
          probe.maxRedrawnInCommit = Math.max(probe.maxRedrawnInCommit, redrawn);
        }
      }
      previous = rows;
    },
  };

  window.__bench = {
    startFlood(rate) {
      t0 = performance.now();
      events = 0;
      traffic = 0;
      longTasks.length = 0;
      timer = setInterval(() => {
        const due = Math.floor(((performance.now() - t0) * rate) / 1000) - events;
        for (let i = 0; i < due; i++) emitOne();
      }, 5);
    },
    stopFlood() {
      if (timer !== null) clearInterval(timer);
      timer = null;
      return { events, traffic, elapsedMs: performance.now() - t0, longTasks: longTasks.map((t) => t.duration) };
    },
    framesShown() {
      const item = [...document.querySelectorAll('.statusbar .sb-item')].find((e) => e.textContent!.startsWith('frames '));
      return Number(item?.textContent!.slice(7).replace(/\D/g, '') ?? NaN);
    },
    startRowProbe() {
      probing = true;
      previous = null;
    },
    stopRowProbe() {
      probing = false;
      return { ...probe };
    },
  };
}
