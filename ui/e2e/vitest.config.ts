import { defineConfig } from 'vitest/config';

// The page in a real browser: Debian's Chromium driven by playwright-core against the built page.
export default defineConfig({
  test: {
    root: '.',
    environment: 'node',
    include: ['e2e/**/*.test.ts'],
    globalSetup: ['e2e/globalSetup.ts'],
    testTimeout: 120_000,
    hookTimeout: 60_000,
    // One browser at a time keeps the timing of a small CI machine predictable.
    fileParallelism: false,
  },
});
