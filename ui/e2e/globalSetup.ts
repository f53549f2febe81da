import path from 'node:path';
import type { GlobalSetupContext } from 'vitest/node';
import { UI_DIR, buildPage, servePage } from './page';

declare module 'vitest' {
  export interface ProvidedContext {
    pageUrl: string;
  }
}

// One build and one server for every test file.
export default async function setup({ provide }: GlobalSetupContext) {
  const outDir = path.join(UI_DIR, 'test-results', 'page');
  await buildPage(outDir);
  const server = await servePage(outDir);
  provide('pageUrl', server.url);
  return () => server.close();
}
