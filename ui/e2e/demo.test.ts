import type { Browser, Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, inject, it } from 'vitest';
import { launchChromium } from './page';
import { frameText, openPage, rowAt, waitForExactText, type Session } from './session';

// The page opened in a plain browser runs on its demo backend: a master "Field master" polling the
// demo tables every 700 ms, and the tables shared with the simulated device "Quelmar device".

const url = inject('pageUrl');
let browser: Browser;
let session: Session | null = null;

beforeAll(async () => {
  browser = await launchChromium();
});
afterAll(async () => {
  await browser.close();
});

async function open(): Promise<Page> {
  await session?.close();
  session = await openPage(browser, url);
  return session.page;
}

function values(page: Page) {
  return page.locator('.grid-scroll .reg-table');
}

// A select inside its label takes the label's text and its options' texts as its name.
const formatSelect = (page: Page) => page.locator('.grid-controls select').nth(0);
const orderSelect = (page: Page) => page.locator('.grid-controls select').nth(1);

async function selectConnection(page: Page, name: string) {
  await page.locator('.conn-row', { hasText: name }).click();
}

describe('the page on its demo backend', () => {
  it('shows the demo mode, selects Field master and shows its values and traffic', async () => {
    const page = await open();
    await waitForExactText(page.locator('.mode-pill.mode-demo'), 'DEMO DATA');
    await waitForExactText(page.locator('.conn-row.is-selected .conn-name'), 'Field master');
    await waitForExactText(page.locator('.subhead-range'), '8 points @ 40001 · every 700 ms');
    await waitForExactText(page.locator('.subhead-fn'), 'Read Holding Registers (FC03)');

    // Registers 1, 2 and 4 to 7 never drift.
    for (const [addr, value] of [[1, '1013'], [2, '4204'], [6, '65530'], [7, '12']] as const) {
      await waitForExactText(rowAt(values(page), addr).locator('td.value'), value);
    }
    await expect(values(page).locator('tbody tr').count()).resolves.toBe(8);

    // The runs made before the page subscribed are lost: the first line is tick 1, transaction 4.
    const first = page.locator('.tline').first();
    await first.waitFor();
    expect(await frameText(first)).toBe('00 04 00 00 00 06 01 03 00 00 00 08');
    expect(await first.locator('.tl-conn').innerText()).toBe('Field master');
    expect(await first.locator('.tl-dir').innerText()).toBe('TX');
    expect(await first.locator('.tl-note').innerText()).toBe('request');
    expect(await first.locator('.hb-fc').innerText()).toBe('03');
    await page.locator('.tline.rx .tl-note', { hasText: 'response' }).first().waitFor();
    await page.locator('.tline.rx .tl-note.note-exc').first().waitFor({ timeout: 15_000 });

    await waitForExactText(page.locator('.statusbar .sb-item').first(), 'Field master — running');
    await waitForExactText(page.locator('.statusbar .sb-item'), 'transport: simulated');
    const frames = Number((await page.locator('.statusbar .sb-item', { hasText: /^frames / }).innerText()).slice(7));
    expect(frames).toBeGreaterThanOrEqual(2);

    // The fonts are packed with the page and load from its own server.
    const fonts = await page.evaluate(async () => {
      const specs = ['400 13px "IBM Plex Sans"', '600 13px "IBM Plex Sans"', '400 12px "IBM Plex Mono"', '600 12px "IBM Plex Mono"'];
      const loaded = await Promise.all(specs.map((s) => document.fonts.load(s, 'A0')));
      return loaded.map((faces) => faces.map((f) => f.status));
    });
    expect(fonts).toEqual([['loaded'], ['loaded'], ['loaded'], ['loaded']]);
    expect(session!.badRequests).toEqual([]);
    expect(session!.errors).toEqual([]);
  });

  it('steps every running lamp on the page beat, all lamps at the same point of the pulse', async () => {
    const page = await open();
    await page.locator('.conn-row .led-on').nth(1).waitFor();
    await page.locator('.statusbar .led-on').waitFor();
    const pulses = () =>
      page.evaluate(() =>
        document
          .getAnimations()
          .filter((a) => a instanceof CSSAnimation && a.animationName === 'ledPulse')
          .map((a) => ({ state: a.playState, time: Number(a.currentTime) })),
      );
    // Two glows for each running lamp; a lamp's pulse is taken over by the beat once it has started.
    const lamps = await page.locator('.led-on').count();
    await expect
      .poll(async () => {
        const sample = await pulses();
        return sample.length === 2 * lamps && sample.every((p) => p.state === 'paused');
      })
      .toBe(true);
    const first = await pulses();
    await page.waitForTimeout(2 * 325);
    const later = await pulses();
    for (const sample of [first, later]) {
      expect(new Set(sample.map((p) => p.state))).toEqual(new Set(['paused']));
      expect(new Set(sample.map((p) => p.time)).size).toBe(1);
      expect(sample[0]!.time % 325).toBe(162.5);
    }
    expect(later[0]!.time).toBeGreaterThan(first[0]!.time);
  });

  it('decodes the registers in every value format and word order chosen', async () => {
    const page = await open();
    await waitForExactText(rowAt(values(page), 6).locator('td.value'), '65530');
    // Registers 4 to 7 hold 1, 0, 65530 (0xFFFA), 12 (0x000C).
    const cases: [format: string, order: string, addr: number, hex: string, text: string, rows: number][] = [
      ['hex16', 'abcd', 1, '03F5', '0x03F5', 8],
      ['i16', 'dcba', 6, 'FFFA', '-6', 8],
      ['u32', 'abcd', 6, 'FFFA 000C', '4294574092', 4],
      ['u32', 'cdab', 6, 'FFFA 000C', '851962', 4],
      ['i32', 'abcd', 6, 'FFFA 000C', '-393204', 4],
      ['i32', 'badc', 4, '0001 0000', '16777216', 4],
      ['f32', 'abcd', 6, 'FFFA 000C', 'NaN', 4],
      ['u64', 'abcd', 4, '0001 0000 FFFA 000C', '281479271284748', 2],
      ['i64', 'dcba', 4, '0001 0000 FFFA 000C', '864967101578739968', 2],
    ];
    for (const [format, order, addr, hex, text, rows] of cases) {
      await formatSelect(page).selectOption(format);
      await orderSelect(page).selectOption(order);
      const row = rowAt(values(page), addr);
      await waitForExactText(row.locator('td.value'), text);
      expect(await row.locator('td.hex').innerText(), `${format} ${order}`).toBe(hex);
      expect(await values(page).locator('tbody tr').count(), `${format} ${order}`).toBe(rows);
    }
  });

  it('writes a register and a coil through the write bars and sees them in the next poll', async () => {
    const page = await open();
    await waitForExactText(rowAt(values(page), 5).locator('td.value'), '0');
    await page.getByLabel('address', { exact: true }).fill('5');
    await page.getByLabel('value', { exact: true }).fill('-1');
    await page.getByRole('button', { name: 'Send (FC06)' }).click();
    await waitForExactText(page.locator('.statusbar .sb-item'), 'write accepted');
    await waitForExactText(rowAt(values(page), 5).locator('td.value'), '65535');
    expect(await rowAt(values(page), 5).locator('td.hex').innerText()).toBe('FFFF');

    // The address typed in the register bar is the one the coil bar offers.
    await page.locator('.poll-tab', { hasText: 'Status coils' }).click();
    await waitForExactText(rowAt(values(page), 5).locator('.bit-pill'), 'OFF');
    expect(await page.getByLabel('address', { exact: true }).inputValue()).toBe('5');
    await page.getByRole('button', { name: 'Set ON' }).click();
    await waitForExactText(rowAt(values(page), 5).locator('.bit-pill'), 'ON');
    expect(await rowAt(values(page), 5).locator('td:nth-child(2)').innerText()).toBe('00006');
  });

  it('edits the device simulator, and the master reads what was set', async () => {
    const page = await open();
    await selectConnection(page, 'Quelmar device');
    await waitForExactText(page.locator('.slave-view .subhead-fn'), 'Device simulator');
    const holding = page.locator('.slave-section', { hasText: 'Holding registers' });
    await waitForExactText(holding.locator('.slave-count'), '8 pts');
    expect(await rowAt(holding, 2).locator('td:nth-child(2)').innerText()).toBe('40003');

    const cell = rowAt(holding, 2).locator('input.cell-input');
    await cell.fill('300');
    await cell.press('Enter');
    await waitForExactText(rowAt(holding, 2).locator('td.hex'), '012C');
    expect(await cell.inputValue()).toBe('300');

    const coils = page.locator('.slave-section', { hasText: 'Coils' });
    expect(await rowAt(coils, 5).locator('td:nth-child(2)').innerText()).toBe('6');
    await rowAt(coils, 5).getByRole('button', { name: 'OFF' }).click();
    await waitForExactText(rowAt(coils, 5).locator('.bit-toggle'), 'ON');

    await selectConnection(page, 'Field master');
    await waitForExactText(rowAt(values(page), 2).locator('td.value'), '300');
    await page.locator('.poll-tab', { hasText: 'Status coils' }).click();
    await waitForExactText(rowAt(values(page), 5).locator('.bit-pill'), 'ON');
  });

  const creations: [kind: string, fill: [label: string, text: string][], detail: string, centre: string][] = [
    ['TCP Master', [['Name', 'Line 7 meter'], ['Host', '10.0.0.7'], ['Port', '1502'], ['Unit ID', '0x11']], '10.0.0.7:1502 unit 17', 'This connection has no polls.'],
    ['TCP Slave', [['Name', 'Bench slave'], ['Bind port', '1600']], '0.0.0.0:1600', 'Device simulator'],
    ['RTU Master', [['Name', 'Drive'], ['Baud', '19200'], ['Unit ID', ' 247 ']], 'COM3 19200bps unit 247', 'This connection has no polls.'],
  ];
  it.each(creations)('creates and starts a %s through the dialog', async (kind, fill, detail, centre) => {
    const page = await open();
    await waitForExactText(page.locator('.conn-row.is-selected .conn-name'), 'Field master');
    await page.locator('.toolbar').getByRole('button', { name: '+ New connection' }).click();
    const dialog = page.getByRole('dialog');
    await dialog.getByRole('button', { name: kind, exact: true }).click();
    if (kind === 'RTU Master') {
      await waitForExactText(dialog.getByLabel('Serial port').locator('option').first(), 'COM3 — Silicon Labs CP210x USB to UART (10c4:ea60)', 'attached');
    }
    for (const [label, text] of fill) await dialog.getByLabel(label, { exact: true }).fill(text);
    await dialog.getByRole('button', { name: 'Create & start' }).click();
    await dialog.waitFor({ state: 'detached' });

    const name = fill[0]![1];
    const row = page.locator('.conn-row.is-selected');
    await waitForExactText(row.locator('.conn-name'), name);
    expect(await row.locator('.conn-detail').innerText()).toBe(detail);
    await row.locator('.led.led-on').waitFor();
    await waitForExactText(page.locator('.tree-foot'), '3 connections · 3 running');
    await page.locator('.center').getByText(centre, { exact: true }).waitFor();
    await waitForExactText(page.locator('.statusbar .sb-item').first(), `${name} — running`);
  });
});

afterAll(async () => {
  await session?.close();
  expect(session?.errors ?? []).toEqual([]);
});
