/// <reference types="vite/client" />

// Build-time settings (vite.config.ts).
declare const __ZV_UPDATE_CHECK__: boolean;
declare const __ZV_MIN_VERSION_URL__: string;
declare const __ZV_TEST_HOOKS__: boolean;
