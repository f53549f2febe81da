import { defineConfig } from 'vitest/config';
import react from '@vitejs/plugin-react';

// The shell serves dist/ from memory under its own URI scheme, so every file must be a real file
// under /assets/ (no data: URLs) and the page must not reach outside.
export default defineConfig({
  plugins: [react()],
  base: '/',
  build: {
    outDir: 'dist',
    assetsDir: 'assets',
    assetsInlineLimit: 0,
    cssCodeSplit: false,
    emptyOutDir: true,
  },
  test: {
    environment: 'jsdom',
    globals: true,
    setupFiles: ['./tests/setup.ts'],
    include: ['tests/**/*.test.{ts,tsx}'],
    // Component tests draw hundreds of rows in jsdom; a busy CI machine needs room for that.
    testTimeout: 30000,
  },
});
