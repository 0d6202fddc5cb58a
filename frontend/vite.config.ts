/// <reference types="vitest/config" />
import { defineConfig } from 'vite';
import react from '@vitejs/plugin-react';
import { devApi } from './devserver/devApi.ts';
import { securitiesList } from './scripts/securitiesList.ts';

// Build-time settings (the CMake cache variables of the same names). Without
// an update endpoint the page makes no update check; without a manifest
// address it reads no minimum version. Neither is set by default.
const updateCheck = Boolean(process.env.ZV_UPDATE_ENDPOINT);
const minVersionUrl = process.env.ZV_MIN_VERSION_URL ?? '';
// Test builds only: hooks that let browser tests reach states no user can.
const testHooks = process.env.ZV_TEST_HOOKS === '1';

export default defineConfig({
  plugins: [react(), devApi(), securitiesList()],
  define: {
    __ZV_UPDATE_CHECK__: JSON.stringify(updateCheck),
    __ZV_MIN_VERSION_URL__: JSON.stringify(minVersionUrl),
    __ZV_TEST_HOOKS__: JSON.stringify(testHooks),
  },
  build: {
    outDir: process.env.ZV_OUT_DIR || 'dist',
    emptyOutDir: true,
    // One script bundle: the desktop host embeds the whole front end.
    chunkSizeWarningLimit: 4096,
    // The securities list stays a file of its own, however small the sample.
    assetsInlineLimit: (file) => (file.endsWith('.csv') ? false : undefined),
    // The licences of the libraries in the bundle, in .vite/license.md: the
    // package ships them with its copyright statement (the host does not
    // serve them).
    license: true,
  },
  test: {
    environment: 'jsdom',
    include: ['src/**/*.test.{ts,tsx}', 'devserver/**/*.test.ts', 'scripts/**/*.test.ts'],
    setupFiles: ['./src/test/setup.ts'],
    restoreMocks: true,
    // The test run shares the machine with the desktop journeys and the
    // browser tests: a test that types through user events can take several
    // seconds there, which says nothing about the page.
    testTimeout: 30000,
  },
});
