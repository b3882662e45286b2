// The extension APIs: Firefox's `browser` where there is one (its promises are native there),
// Chromium's `chrome` otherwise. A function, so that tests can load modules without either.
export function api(): typeof chrome {
    return (globalThis as { browser?: typeof chrome }).browser ?? chrome;
}
