// The test build's hooks on the page's window, as the browser tests use them.
import type {} from '../src/shell/testHooks.ts';
