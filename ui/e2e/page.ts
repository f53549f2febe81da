import { createReadStream } from 'node:fs';
import { stat } from 'node:fs/promises';
import { createServer, type Server } from 'node:http';
import type { AddressInfo } from 'node:net';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium, type Browser } from 'playwright-core';
import { build } from 'vite';

export const UI_DIR = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const REPO_DIR = path.resolve(UI_DIR, '..');
export const ARTIFACTS_DIR = path.join(REPO_DIR, 'artifacts', 'ui');

const CONTENT_TYPES: Record<string, string> = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.svg': 'image/svg+xml',
  '.woff2': 'font/woff2',
  '.woff': 'font/woff',
};

/**
 * Builds the page with the project's own Vite configuration into a directory of its own, so that
 * a test run never rewrites the dist/ that the application build packs.
 */
export async function buildPage(outDir: string): Promise<void> {
  // Vite takes NODE_ENV from the process when it is set, and the test runner sets it to "test":
  // that would build React's development code, not the page the application ships.
  const nodeEnv = process.env.NODE_ENV;
  process.env.NODE_ENV = 'production';
  try {
    await build({
      root: UI_DIR,
      configFile: path.join(UI_DIR, 'vite.config.ts'),
      mode: 'production',
      logLevel: 'warn',
      build: { outDir, emptyOutDir: true },
    });
  } finally {
    if (nodeEnv === undefined) delete process.env.NODE_ENV;
    else process.env.NODE_ENV = nodeEnv;
  }
}

export interface PageServer {
  url: string;
  close(): Promise<void>;
}

/** Serves the built files on loopback the way the shell does: by exact path, anything else 404. */
export async function servePage(dir: string): Promise<PageServer> {
  const root = path.resolve(dir);
  const server: Server = createServer((req, res) => {
    const pathname = decodeURIComponent(new URL(req.url ?? '/', 'http://localhost').pathname);
    const file = path.resolve(root, '.' + (pathname === '/' ? '/index.html' : pathname));
    const type = CONTENT_TYPES[path.extname(file)];
    const notFound = () => {
      res.writeHead(404).end();
    };
    if (!file.startsWith(root + path.sep) || !type) return notFound();
    stat(file).then(
      (s) => {
        if (!s.isFile()) return notFound();
        res.writeHead(200, { 'content-type': type, 'content-length': s.size });
        createReadStream(file).pipe(res);
      },
      notFound,
    );
  });
  await new Promise<void>((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address() as AddressInfo;
  return {
    url: `http://127.0.0.1:${port}/`,
    close: () => new Promise<void>((resolve) => server.close(() => resolve())),
  };
}

/** Debian's Chromium, headless; the machine has no network, so nothing may call home. */
export function launchChromium(extraArgs: string[] = []): Promise<Browser> {
  return chromium.launch({
    executablePath: process.env.CHROMIUM_PATH ?? '/usr/bin/chromium',
    headless: true,
    args: [
      '--no-sandbox',
      '--disable-gpu',
      '--disable-quic',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
      ...extraArgs,
    ],
  });
}
