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

    // A refused write shows the backend's own text; a later write_result event replaces it.
    await page.getByLabel('address', { exact: true }).fill('0x10');
    await page.getByLabel('value', { exact: true }).fill('70000');
    await page.getByRole('button', { name: 'Send (FC06)' }).click();
    await waitForExactText(page.locator('.statusbar .sb-item'), 'write failed: connection 7 is not running');
    expect((await calls()).filter((c) => c.cmd === 'write_value').map((c) => c.args)).toEqual([
      { id: 7, op: { op: 'register', addr: 16, value: 4464 } },
    ]);
    await page.evaluate(() => window.__fakeShell!.emit({ type: 'write_result', conn: 7, ok: true, text: 'write accepted' }));
    await waitForExactText(page.locator('.statusbar .sb-item'), 'write accepted');

    expect(session.errors).toEqual([]);
    expect(session.badRequests).toEqual([]);
    await session.close();
  });
});
