import { readFileSync } from 'node:fs';
import { mkdir } from 'node:fs/promises';
import path from 'node:path';
import type { Browser, Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, inject, it } from 'vitest';
import type { ConnectionSummary, UiEvent } from '../src/backend/types';
import { installFakeShell, type FakeShellScript } from './fakeShell';
import { ARTIFACTS_DIR, UI_DIR, launchChromium } from './page';
import { openPage, rowAt, waitForExactText } from './session';

// The page fills the window in three rows and never scrolls as a whole; only its panels scroll.
// Screenshots are kept in artifacts/ui/ for a person to compare with the intended look.

const url = inject('pageUrl');
let browser: Browser;

beforeAll(async () => {
  browser = await launchChromium();
  await mkdir(ARTIFACTS_DIR, { recursive: true });
});
afterAll(async () => {
  await browser.close();
});

interface Layout {
  scroll: { width: number; height: number; clientWidth: number; clientHeight: number };
  boxes: Record<string, { x: number; y: number; width: number; height: number } | null>;
  userSelect: string;
  lineHeights: number[];
}

function measure(page: Page): Promise<Layout> {
  return page.evaluate(() => {
    const doc = document.scrollingElement!;
    const box = (selector: string) => {
      const el = document.querySelector(selector);
      if (!el) return null;
      const r = el.getBoundingClientRect();
      return { x: r.x, y: r.y, width: r.width, height: r.height };
    };
    const names = ['.app', '.toolbar', '.tree', '.center', '.traffic', '.statusbar', '.tree-foot'];
    return {
      scroll: { width: doc.scrollWidth, height: doc.scrollHeight, clientWidth: doc.clientWidth, clientHeight: doc.clientHeight },
      boxes: Object.fromEntries(names.map((n) => [n, box(n)])),
      userSelect: getComputedStyle(document.body).userSelect,
      // Lines scrolled out of view may keep a stand-in height; the visible ones are measured.
      lineHeights: (() => {
        const view = document.querySelector('.traffic-body')!.getBoundingClientRect();
        return [...document.querySelectorAll('.tline')]
          .map((l) => l.getBoundingClientRect())
          .filter((r) => r.top >= view.top && r.bottom <= view.bottom)
          .map((r) => r.height);
      })(),
    };
  });
}

async function expectFixedFrame(page: Page, width: number, height: number) {
  const { scroll, boxes, userSelect, lineHeights } = await measure(page);
  expect(scroll.height).toBe(scroll.clientHeight);
  expect(scroll.width).toBe(scroll.clientWidth);
  expect(boxes['.app']).toEqual({ x: 0, y: 0, width, height });
  expect(boxes['.toolbar']!.height).toBe(46);
  expect(boxes['.statusbar']!.height).toBe(26);
  expect(boxes['.statusbar']!.y + 26).toBe(height);
  expect(boxes['.tree']!.width).toBe(266);
  expect(boxes['.tree-foot']!.y + boxes['.tree-foot']!.height).toBeLessThanOrEqual(height - 26);
  // The traffic log takes 36% of the centre column, never less than 168px.
  const centre = boxes['.center']!;
  const traffic = boxes['.traffic']!;
  expect(traffic.height).toBeGreaterThanOrEqual(168);
  expect(traffic.height).toBeCloseTo(Math.max(168, 0.36 * centre.height), 0);
  expect(traffic.y + traffic.height).toBeCloseTo(centre.y + centre.height, 0);
  expect(userSelect).toBe('none');
  // Long frames run on to the right instead of wrapping: every line is one text line high.
  expect(lineHeights.length).toBeGreaterThan(0);
  expect(new Set(lineHeights).size, lineHeights.join(' ')).toBe(1);

  // Wheeling over any panel scrolls that panel at most, never the page.
  for (const selector of ['.traffic-body', '.tree', '.toolbar']) {
    const b = (await page.locator(selector).boundingBox())!;
    await page.mouse.move(b.x + b.width / 2, b.y + b.height / 2);
    await page.mouse.wheel(0, 2000);
  }
  expect(await page.evaluate(() => [window.scrollX, window.scrollY, document.scrollingElement!.scrollTop])).toEqual([0, 0, 0]);
}

async function shoot(page: Page, name: string) {
  await page.screenshot({ path: path.join(ARTIFACTS_DIR, `${name}.png`), animations: 'disabled' });
}

async function openDemo(width: number, height: number) {
  const session = await openPage(browser, url, { width, height });
  const { page } = session;
  await waitForExactText(rowAt(page.locator('.grid-scroll .reg-table'), 7).locator('td.value'), '12');
  // Enough lines to show the log filled, an exception note among them.
  await page.locator('.tline .note-exc').first().waitFor({ timeout: 15_000 });
  return session;
}

describe('the page frame in the window', () => {
  it.each([
    [1400, 900],
    [1000, 640],
  ])('fills a %i × %i window without scrolling, the traffic log keeping its height', async (width, height) => {
    const session = await openDemo(width, height);
    const { page } = session;
    await shoot(page, `poll-view-${width}x${height}`);
    await expectFixedFrame(page, width, height);

    // The device simulator's tables are longer than the view: they scroll inside its panel.
    await page.locator('.conn-row', { hasText: 'Quelmar device' }).click();
    await waitForExactText(page.locator('.slave-section', { hasText: 'Coils' }).locator('.slave-count'), '16 pts');
    await page.locator('.slave-section', { hasText: 'Coils' }).locator('tbody tr').first().waitFor();
    await shoot(page, `device-simulator-${width}x${height}`);
    await expectFixedFrame(page, width, height);
    if (height === 640) {
      const inner = await page.locator('.slave-scroll').evaluate((el) => [el.scrollHeight, el.clientHeight]);
      expect(inner[0]).toBeGreaterThan(inner[1]!);
    }

    await page.locator('.toolbar').getByRole('button', { name: '+ New connection' }).click();
    await page.getByRole('dialog').waitFor();
    await shoot(page, `dialog-${width}x${height}`);
    const dialog = (await page.getByRole('dialog').boundingBox())!;
    expect(dialog.width).toBe(460);
    expect(dialog.y).toBeGreaterThanOrEqual(0);
    expect(dialog.y + dialog.height).toBeLessThanOrEqual(height);

    // The check box is drawn in the theme's colours, not the desktop's white box.
    await page.locator('.kind-opt', { hasText: 'TCP Slave' }).click();
    const box = page.locator('.field-check input');
    const look = () =>
      box.evaluate((el) => {
        const style = getComputedStyle(el);
        return [style.appearance, style.backgroundColor, style.borderTopColor];
      });
    expect(await look()).toEqual(['none', 'rgba(61, 220, 151, 0.1)', 'rgba(61, 220, 151, 0.55)']);
    await box.uncheck();
    await box.blur();
    expect(await look()).toEqual(['none', 'rgb(17, 21, 25)', 'rgb(35, 43, 50)']);
    await shoot(page, `dialog-slave-${width}x${height}`);

    expect(session.errors).toEqual([]);
    await session.close();
  });
});

// The same probe runs in the real window (e2e/test_layout.py).
const LAYOUT_PROBE = readFileSync(path.join(UI_DIR, 'e2e', 'layoutProbe.js'), 'utf8');

interface Cut {
  width: number;
  clipped: boolean;
  title: string | null;
  text: string;
}
interface Probe {
  page: { scrollWidth: number; scrollHeight: number; clientWidth: number; clientHeight: number; width: number; height: number };
  unseen: string[];
  cut: Record<'status' | 'statusConn' | 'treeName' | 'subhead' | 'trafficConn', Cut[]>;
}

const LONG_NAME = 'Boiler house north wing '.repeat(9).slice(0, 200);
const LONG_ERROR = `connection refused by 10.0.0.9:502 ${'after retrying the gateway '.repeat(11)}`.slice(0, 286);
const STATUS = `write failed: ${LONG_ERROR}`;

const longTexts: FakeShellScript = {
  answers: {
    list_connections: {
      ok: true,
      value: [
        { id: 7, name: LONG_NAME, kind: 'tcp_master', running: true, detail: '10.0.0.9:502 unit 3' },
        { id: 8, name: `${LONG_NAME} slave`, kind: 'tcp_slave', running: true, detail: '0.0.0.0:1502' },
      ] satisfies ConnectionSummary[],
    },
    get_polls: {
      ok: true,
      value: [{ id: 1, name: 'Block 1', function: 'read_holding', start: 0, qty: 4, interval_ms: 1000, enabled: true }],
    },
    get_slave_map: {
      ok: true,
      value: { holding: [{ start: 0, values: [0, 10, 20, 30] }], input: [], coils: [], discrete: [] },
    },
    write_value: { ok: false, error: LONG_ERROR },
  },
};

function expectWithinWindow(probe: Probe, width: number, height: number) {
  expect(probe.page).toEqual({ scrollWidth: width, scrollHeight: height, clientWidth: width, clientHeight: height, width, height });
  expect(probe.unseen).toEqual([]);
}

function expectCut(cuts: Cut[], text: string, maxWidth: number) {
  expect(cuts.length).toBeGreaterThan(0);
  for (const cut of cuts) {
    expect(cut.text).toBe(text);
    expect(cut.title).toBe(text);
    expect(cut.clipped).toBe(true);
    expect(cut.width).toBeLessThanOrEqual(maxWidth);
  }
}

describe('long texts at the minimum window size', () => {
  it('are cut with an ellipsis, their full text on hover, and move nothing out of the window', async () => {
    const [width, height] = [1000, 640];
    const session = await openPage(browser, url, { width, height }, (page) => page.addInitScript(installFakeShell, longTexts));
    const { page } = session;
    const probe = () => page.evaluate(LAYOUT_PROBE) as Promise<Probe>;
    await page.locator('.grid-subhead .subhead-conn').waitFor();
    await page.evaluate(() => {
      const events: UiEvent[] = [
        { type: 'poll', conn: 7, poll_id: 1, outcome: { status: 'registers', values: [1, 2, 3, 4] } },
        { type: 'traffic', conn: 7, dir: 'tx', hex: '00 01 00 00 00 06 01 03 00 00 00 04', note: 'request' },
        { type: 'traffic', conn: 8, dir: 'rx', hex: '00 01 00 00 00 0b 01 03 08 00 01 00 02 00 03 00 04', note: 'response' },
      ];
      for (const event of events) window.__fakeShell!.emit(event);
    });
    await page.getByLabel('address', { exact: true }).fill('70000');
    await page.getByRole('button', { name: 'Send (FC06)' }).click();
    await waitForExactText(page.locator('.sb-status'), STATUS);
    await page.locator('.tline').nth(1).waitFor();
    await shoot(page, 'long-texts-poll-view-1000x640');

    const poll = await probe();
    expectWithinWindow(poll, width, height);
    expectCut(poll.cut.status, STATUS, width);
    expectCut(poll.cut.statusConn, `${LONG_NAME} — running`, width / 2);
    expectCut(poll.cut.subhead, LONG_NAME, width);
    expectCut(poll.cut.treeName.slice(0, 1), LONG_NAME, 266);
    expectCut(poll.cut.trafficConn.slice(0, 1), LONG_NAME, 200);
    const [conn] = poll.cut.trafficConn;
    expect(conn!.width).toBeGreaterThanOrEqual(92);

    // The simulator's two columns stay inside the window too.
    await page.locator('.conn-row', { hasText: 'slave' }).click();
    await page.locator('.slave-section-head').first().waitFor();
    await shoot(page, 'long-texts-simulator-1000x640');
    const simulator = await probe();
    expectWithinWindow(simulator, width, height);
    expectCut(simulator.cut.subhead, `${LONG_NAME} slave`, width);

    expect(session.errors).toEqual([]);
    await session.close();
  });
});
