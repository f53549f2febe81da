import type { Browser } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, inject, it } from 'vitest';
import type { PollDef } from '../src/backend/types';
import { installFakeShell, type FakeShellScript } from './fakeShell';
import { launchChromium } from './page';
import { frameText, openPage, rowAt, waitForExactText } from './session';

// Inside the application window the shell installs its bridge objects before the page's script
// runs; the page then talks to the real backend through them instead of its demo.

const url = inject('pageUrl');
let browser: Browser;

beforeAll(async () => {
  browser = await launchChromium();
});
afterAll(async () => {
  await browser.close();
});

const polls: PollDef[] = [
  { id: 4, name: 'Boiler block', function: 'read_input', start: 100, qty: 2, interval_ms: 250, enabled: true },
];

const script: FakeShellScript = {
  answers: {
    list_connections: {
      ok: true,
      value: [{ id: 7, name: 'Boiler', kind: 'tcp_master', running: true, detail: '10.0.0.9:502 unit 3' }],
    },
    get_polls: { ok: true, value: polls },
    write_value: { ok: false, error: 'connection 7 is not running' },
  },
};

describe('the page inside the application window', () => {
  it('reaches the backend through the bridge and shows its events', async () => {
    const session = await openPage(browser, url, undefined, (page) => page.addInitScript(installFakeShell, script));
    const { page } = session;
    await waitForExactText(page.locator('.mode-pill.mode-live'), 'LIVE');
    await waitForExactText(page.locator('.conn-row.is-selected .conn-name'), 'Boiler');
    await waitForExactText(page.locator('.subhead-range'), '2 points @ 30101 · every 250 ms');
    await waitForExactText(page.locator('.statusbar .sb-item'), 'transport: live');

    const calls = () => page.evaluate(() => window.__fakeShell!.calls);
    const listen = (await calls()).find((c) => c.cmd === 'event:listen');
    expect(listen?.args).toEqual({ event: 'ui-event', target: 'any', handler: expect.any(Number) });
    expect((await calls()).filter((c) => c.cmd === 'get_polls').map((c) => c.args)).toEqual([{ id: 7 }]);

    await page.evaluate(() => {
      const shell = window.__fakeShell!;
      shell.emit({ type: 'traffic', conn: 7, dir: 'tx', hex: '00 01 00 00 00 06 03 04 00 64 00 02', note: 'request' });
      shell.emit({ type: 'traffic', conn: 9, dir: 'rx', hex: '00 01 00 00 00 07 03 04 04 41 48 00 00', note: 'response' });
      shell.emit({ type: 'poll', conn: 7, poll_id: 4, outcome: { status: 'registers', values: [0x4148, 0] } });
    });
    const lines = page.locator('.tline');
    await lines.nth(1).waitFor();
    expect(await frameText(lines.nth(0))).toBe('00 01 00 00 00 06 03 04 00 64 00 02');
    expect(await lines.nth(0).locator('.tl-conn').innerText()).toBe('Boiler');
    expect(await lines.nth(1).locator('.tl-conn').innerText()).toBe('#9');
    await page.locator('.grid-controls select').nth(0).selectOption('f32');
    await waitForExactText(rowAt(page.locator('.grid-scroll .reg-table'), 100).locator('td.value'), '12.5');

    // A value out of range never leaves the page; a write the backend refuses shows the backend's
    // own text; a later write_result event replaces it.
    await page.getByLabel('address', { exact: true }).fill('0x10');
    await page.getByLabel('value', { exact: true }).fill('70000');
    await page.getByRole('button', { name: 'Send (FC06)' }).click();
    await waitForExactText(page.locator('.statusbar .sb-item'), 'write failed: value "70000" is out of range -32768 to 65535');
    await page.getByLabel('value', { exact: true }).fill('-1');
    await page.getByRole('button', { name: 'Send (FC06)' }).click();
    await waitForExactText(page.locator('.statusbar .sb-item'), 'write failed: connection 7 is not running');
    expect((await calls()).filter((c) => c.cmd === 'write_value').map((c) => c.args)).toEqual([
      { id: 7, op: { op: 'register', addr: 16, value: 65535 } },
    ]);
    await page.evaluate(() => window.__fakeShell!.emit({ type: 'write_result', conn: 7, ok: true, text: 'write accepted' }));
    await waitForExactText(page.locator('.statusbar .sb-item'), 'write accepted');

    expect(session.errors).toEqual([]);
    expect(session.badRequests).toEqual([]);
    await session.close();
  });

  it('keeps every one of its 400 traffic lines reachable by scrolling, without gaps', async () => {
    const session = await openPage(browser, url, { width: 1000, height: 640 }, (page) => page.addInitScript(installFakeShell, script));
    const { page } = session;
    await waitForExactText(page.locator('.conn-row.is-selected .conn-name'), 'Boiler');
    await page.evaluate(() => {
      for (let i = 0; i < 450; i++) {
        window.__fakeShell!.emit({ type: 'traffic', conn: 7, dir: 'rx', hex: '00 01 00 00 00 03 03 83 02', note: `line ${i}` });
      }
    });
    await waitForExactText(page.locator('.traffic-meta'), '400 frames · live');

    // The notes of the lines inside the body's visible box, top to bottom.
    const seen = () =>
      page.evaluate(() => {
        const view = document.querySelector('.traffic-body')!.getBoundingClientRect();
        return [...document.querySelectorAll('.tline')]
          .filter((l) => {
            const r = l.getBoundingClientRect();
            return r.bottom > view.top + 1 && r.top < view.bottom - 1;
          })
          .map((l) => Number(l.querySelector('.tl-note')!.textContent!.slice(5)));
      });
    const scrollTo = (fraction: number) =>
      page.locator('.traffic-body').evaluate((el, f) => {
        el.scrollTop = f * (el.scrollHeight - el.clientHeight);
      }, fraction);
    const expectRun = async (from: number | null, to: number | null) => {
      await page.waitForFunction(
        ([a, b]) => {
          const view = document.querySelector('.traffic-body')!.getBoundingClientRect();
          const notes = [...document.querySelectorAll('.tline')]
            .filter((l) => l.getBoundingClientRect().top < view.bottom - 1 && l.getBoundingClientRect().bottom > view.top + 1)
            .map((l) => Number(l.querySelector('.tl-note')!.textContent!.slice(5)));
          return notes.length > 0 && (a === null || notes[0] === a) && (b === null || notes.at(-1) === b);
        },
        [from, to] as const,
      );
      const notes = await seen();
      // A full body of consecutive lines: no spacer shows through.
      expect(notes).toEqual(notes.map((_, i) => notes[0]! + i));
      expect(notes.length).toBeGreaterThanOrEqual(8);
      return notes;
    };

    await expectRun(null, 449);
    await scrollTo(0);
    await expectRun(50, null);
    await scrollTo(0.5);
    const middle = await expectRun(null, null);
    expect(middle[0]).toBeGreaterThan(200);
    expect(middle.at(-1)).toBeLessThan(300);
    // A new line brings the end back into view.
    await page.evaluate(() =>
      window.__fakeShell!.emit({ type: 'traffic', conn: 7, dir: 'tx', hex: '00 02 00 00 00 06 03 04 00 64 00 02', note: 'line 450' }),
    );
    await expectRun(null, 450);

    expect(session.errors).toEqual([]);
    await session.close();
  });
});
