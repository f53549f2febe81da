// Browser benchmark of the page under a flood of backend events.
//
//   npm run bench:browser        (in ui/; BENCH_SOAK_S=10 shortens the memory run)
//
// The built page runs in Debian's Chromium behind an emulated shell bridge, which makes it use its
// IpcBackend; the benchmark emits "ui-event"s for a master at rising rates (two traffic events and
// one poll event per exchange), with the traffic log already holding its 400 lines, and reports for
// each rate whether the page kept up with no main-thread task over 50 ms. It then checks that the
// traffic rows already shown are not drawn again for new events, and runs the highest rate that
// passed for a minute, sampling the JS heap after forced garbage collections.
import os from 'node:os';
import path from 'node:path';
import type { Browser, Page } from 'playwright-core';
import { installFakeShell, type FakeShellScript } from '../e2e/fakeShell';
import { UI_DIR, buildPage, launchChromium, servePage } from '../e2e/page';
import { installBench } from './inpage';

const TARGET_RATE = 2000;
// 0 first: the page idle with its log full, to tell the machine's own hiccups from the page's work.
const RATES = [0, 250, 500, 1000, 2000, 4000, 8000, 16000, 32000];
const STEP_MS = 5000;
const CATCH_UP_MS = 1000;
const LONG_TASK_MS = 50;
const SOAK_MS = Number(process.env.BENCH_SOAK_S ?? 60) * 1000;
const SAMPLE_MS = 5000;

const script: FakeShellScript = {
  answers: {
    list_connections: {
      ok: true,
      value: [
        { id: 1, name: 'Quelmar device', kind: 'tcp_slave', running: true, detail: '127.0.0.1:1502' },
        { id: 2, name: 'Field master', kind: 'tcp_master', running: true, detail: '127.0.0.1:1502 unit 1' },
      ],
    },
    get_polls: {
      ok: true,
      value: [
        { id: 1, name: 'Process values', function: 'read_holding', start: 0, qty: 8, interval_ms: 700, enabled: true },
      ],
    },
  },
};

const sleep = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));

/** Emitted traffic events so far; the page's frame count must reach it. */
let trafficSent = 0;

async function flood(page: Page, rate: number, ms: number) {
  await page.evaluate((r) => window.__bench!.startFlood(r), rate);
  await sleep(ms);
  const stats = await page.evaluate(() => window.__bench!.stopFlood());
  trafficSent += stats.traffic;
  return stats;
}

interface TraceEvent {
  name: string;
  ph: string;
  tid: number;
  dur?: number;
  tdur?: number;
  args?: { name?: string };
}

/**
 * The page's main-thread tasks by the thread's own CPU time, from a browser trace: on a machine
 * shared with other work a task's wall time also counts the time the thread waited for a core.
 */
async function tracedFlood(browser: Browser, page: Page, rate: number, ms: number) {
  await browser.startTracing(page, { categories: ['devtools.timeline', 'disabled-by-default-devtools.timeline'] });
  const stats = await flood(page, rate, ms);
  const events = JSON.parse((await browser.stopTracing()).toString()).traceEvents as TraceEvent[];
  const main = events.find((e) => e.name === 'thread_name' && e.args?.name === 'CrRendererMain');
  const cpu = events.filter((e) => e.tid === main?.tid && e.name === 'RunTask' && e.ph === 'X').map((e) => (e.tdur ?? 0) / 1000);
  return {
    ...stats,
    cpuLongTasks: cpu.filter((d) => d > LONG_TASK_MS).length,
    longestCpu: Math.max(0, ...cpu),
    cpuShare: cpu.reduce((a, b) => a + b, 0) / stats.elapsedMs,
  };
}

/** Milliseconds until the page has taken in every traffic event sent, or null past the limit. */
async function catchUp(page: Page, limitMs: number): Promise<{ lag: number; ms: number | null }> {
  const start = Date.now();
  const lag = trafficSent - (await page.evaluate(() => window.__bench!.framesShown()));
  for (;;) {
    const shown = await page.evaluate(() => window.__bench!.framesShown());
    if (shown >= trafficSent) return { lag, ms: Date.now() - start };
    if (Date.now() - start > limitMs) return { lag, ms: null };
    await sleep(20);
  }
}

// The lines the log holds, as its head counts them (only those near the view are drawn).
const linesShown = (page: Page) => page.evaluate(() => parseInt(document.querySelector('.traffic-meta')?.textContent ?? '', 10));
const pad = (v: unknown, n: number) => String(v).padStart(n);
const mb = (bytes: number) => (bytes / 2 ** 20).toFixed(2);

async function main() {
  const outDir = path.join(UI_DIR, 'test-results', 'bench-page');
  await buildPage(outDir);
  const server = await servePage(outDir);
  const browser = await launchChromium(['--enable-precise-memory-info']);
  try {
    const context = await browser.newContext({ viewport: { width: 1400, height: 900 } });
    const page = await context.newPage();
    await page.addInitScript(installFakeShell, script);
    await page.addInitScript(installBench);
    page.on('crash', () => console.error('the page crashed'));
    page.on('pageerror', (e) => console.error('page error:', e.message));
    await page.goto(server.url);
    await page.locator('.conn-row.is-selected', { hasText: 'Field master' }).waitFor();
    const cdp = await context.newCDPSession(page);
    await cdp.send('Performance.enable');

    console.log(`Chromium ${browser.version()}, ${os.cpus().length} cores, load average ${os.loadavg()[0]!.toFixed(1)}`);
    console.log(`window 1400 × 900, Field master selected, each exchange = traffic tx + traffic rx + poll\n`);

    // The log is full before anything is measured.
    while ((await linesShown(page)) < 400) await flood(page, TARGET_RATE, 250);
    await catchUp(page, 5000);

    // Rows already shown must not be drawn again when new lines arrive.
    await page.evaluate(() => window.__bench!.startRowProbe());
    await flood(page, TARGET_RATE, 3000);
    await catchUp(page, 5000);
    const rows = await page.evaluate(() => window.__bench!.stopRowProbe());
    console.log(
      `traffic rows drawn again: ${rows.redrawnRows} of ${rows.keptRows} rows kept over ${rows.commits} commits ` +
        `(most in one commit: ${rows.maxRedrawnInCommit})\n`,
    );

    console.log('tasks>50ms and longest: main-thread tasks by wall time (the longtask API) and by the thread\'s CPU time');
    console.log('  rate/s  achieved/s  tasks>50ms  longest ms  cpu tasks>50ms  longest cpu ms  main cpu  behind at stop  caught up ms  frames');
    let sustained = 0;
    let sustainedByCpu = 0;
    let keptUpTo = 0;
    let wallStillPasses = true;
    let cpuStillPasses = true;
    for (const rate of RATES) {
      const stats = await tracedFlood(browser, page, rate, STEP_MS);
      const { lag, ms } = await catchUp(page, CATCH_UP_MS);
      const achieved = (stats.events * 1000) / stats.elapsedMs;
      const longest = Math.max(0, ...stats.longTasks);
      const lines = await linesShown(page);
      const keptUp = achieved >= 0.95 * rate && ms !== null && lines === 400;
      wallStillPasses &&= keptUp && stats.longTasks.length === 0;
      cpuStillPasses &&= keptUp && stats.cpuLongTasks === 0;
      if (keptUp) keptUpTo = rate;
      if (wallStillPasses) sustained = rate;
      if (cpuStillPasses) sustainedByCpu = rate;
      console.log(
        `${pad(rate, 8)}  ${pad(achieved.toFixed(0), 10)}  ${pad(stats.longTasks.length, 10)}  ${pad(longest.toFixed(0), 10)}` +
          `  ${pad(stats.cpuLongTasks, 14)}  ${pad(stats.longestCpu.toFixed(0), 14)}  ${pad((100 * stats.cpuShare).toFixed(0) + '%', 8)}` +
          `  ${pad(lag, 14)}  ${pad(ms ?? `>${CATCH_UP_MS}`, 12)}  ${keptUp ? 'kept up' : 'fell behind'}`,
      );
      if (!keptUp) break;
      // Let the page drain before the next, faster step.
      await catchUp(page, 5000);
    }
    console.log(`\nwith 400 lines shown: every frame shown up to ${keptUpTo} events/s; with no task over ${LONG_TASK_MS} ms up to ` +
      `${sustained} events/s by wall time, ${sustainedByCpu} events/s by CPU time` +
      ` (target ${TARGET_RATE}: ${sustained >= TARGET_RATE ? 'met' : sustainedByCpu >= TARGET_RATE ? 'met by CPU time only' : 'NOT met'})`);

    // Memory over a minute at the sustained rate (the target rate if none passed).
    const soakRate = Math.max(sustainedByCpu, TARGET_RATE);
    const heap = async () => {
      await cdp.send('HeapProfiler.collectGarbage');
      const { usedSize } = await cdp.send('Runtime.getHeapUsage');
      const { metrics } = await cdp.send('Performance.getMetrics');
      const nodes = metrics.find((m) => m.name === 'Nodes')?.value ?? NaN;
      return { usedSize, nodes };
    };
    console.log(`\nmemory at ${soakRate} events/s for ${SOAK_MS / 1000} s (heap after forced GC):`);
    const samples = [await heap()];
    const soakTasks: number[] = [];
    for (let t = 0; t < SOAK_MS; t += SAMPLE_MS) {
      const stats = await flood(page, soakRate, SAMPLE_MS);
      soakTasks.push(...stats.longTasks);
      samples.push(await heap());
    }
    await catchUp(page, 5000);
    console.log('  ' + samples.map((s) => `${mb(s.usedSize)} MB`).join('  '));
    console.log('  DOM nodes: ' + samples.map((s) => s.nodes).join(' '));
    // Under load from the first sample on: the peak of the second half against that of the first.
    const loaded = samples.slice(1).map((x) => x.usedSize);
    if (loaded.length < 2) throw new Error('the memory run needs at least two samples: BENCH_SOAK_S of 10 or more');
    const half = Math.floor(loaded.length / 2);
    const early = Math.max(...loaded.slice(0, half));
    const late = Math.max(...loaded.slice(half));
    const growth = late - early;
    // Garbage collection leaves the heap swinging by a megabyte or two; a leak of even 20 bytes an
    // event would add 2.4 MB a minute at 2,000 events/s.
    const flat = growth < 2 * 2 ** 20;
    console.log(
      `  heap peak, first half of the run against the second: ${mb(early)} -> ${mb(late)} MB ` +
        `(${growth >= 0 ? '+' : ''}${((100 * growth) / early).toFixed(1)}%), ${flat ? 'flat' : 'GROWING'}; ` +
        `tasks over ${LONG_TASK_MS} ms: ${soakTasks.length}${soakTasks.length ? ` (longest ${Math.max(...soakTasks).toFixed(0)} ms)` : ''}`,
    );
    await context.close();
  } finally {
    await browser.close();
    await server.close();
  }
}

main().catch((error: unknown) => {
  console.error(error);
  process.exitCode = 1;
});
