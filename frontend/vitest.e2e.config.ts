import { defineConfig } from 'vitest/config';

// Browser tests: a test build of the page served by the development server,
// driven in Debian's Chromium. Nothing leaves 127.0.0.1.
export default defineConfig({
  test: {
    environment: 'node',
    include: ['e2e/**/*.e2e.test.ts'],
    globalSetup: ['./e2e/globalSetup.ts'],
    testTimeout: 60_000,
    hookTimeout: 120_000,
    fileParallelism: false,
  },
});
