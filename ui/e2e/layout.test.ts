import { mkdir } from 'node:fs/promises';
import path from 'node:path';
import type { Browser, Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, inject, it } from 'vitest';
import { ARTIFACTS_DIR, launchChromium } from './page';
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

    expect(session.errors).toEqual([]);
    await session.close();
  });
});
