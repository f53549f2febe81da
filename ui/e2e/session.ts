import type { Browser, Locator, Page } from 'playwright-core';

export interface Session {
  page: Page;
  /** Uncaught errors of the page's script. */
  errors: string[];
  /** Requests that left the page's own server, and answers of 400 or more. */
  badRequests: string[];
  close(): Promise<void>;
}

/** A fresh browser context on the page, which gives the page a fresh backend of its own. */
export async function openPage(
  browser: Browser,
  url: string,
  viewport = { width: 1400, height: 900 },
  prepare?: (page: Page) => Promise<unknown>,
): Promise<Session> {
  const context = await browser.newContext({ viewport });
  const page = await context.newPage();
  page.setDefaultTimeout(20_000);
  const errors: string[] = [];
  const badRequests: string[] = [];
  page.on('pageerror', (e) => errors.push(e.message));
  page.on('request', (r) => {
    if (!r.url().startsWith(url)) badRequests.push(r.url());
  });
  page.on('response', (r) => {
    if (r.status() >= 400) badRequests.push(`${r.status()} ${r.url()}`);
  });
  if (prepare) await prepare(page);
  await page.goto(url);
  return { page, errors, badRequests, close: () => context.close() };
}

/** The body row of a table whose first cell (ADDR) reads `addr`. */
export function rowAt(table: Locator, addr: number): Locator {
  return table.locator('tbody tr').filter({ has: table.page().locator('td:first-child', { hasText: new RegExp(`^${addr}$`) }) });
}

/** The bytes of a traffic line's frame, as the hex text the event carried. */
export async function frameText(line: Locator): Promise<string> {
  return (await line.locator('.hb').allTextContents()).join(' ');
}

/** Waits until the element holds exactly `text`. */
export async function waitForExactText(locator: Locator, text: string, state: 'visible' | 'attached' = 'visible'): Promise<void> {
  await locator.filter({ hasText: new RegExp(`^${escape(text)}$`) }).first().waitFor({ state });
}

function escape(text: string): string {
  return text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
}
