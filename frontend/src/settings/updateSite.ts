// Where this build's updates come from, settled when it is built
// (ZV_UPDATE_ENDPOINT and ZV_MIN_VERSION_URL, vite.config.ts). A build
// without an update endpoint checks for nothing at start: it is installed
// from a package, and a new version comes as a new package.
export const UPDATE_CHECK: boolean = __ZV_UPDATE_CHECK__;
// Empty: no minimum-version manifest is read and no minimum applies.
export const MIN_VERSION_URL: string = __ZV_MIN_VERSION_URL__;
