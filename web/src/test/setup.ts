import { cleanup } from '@testing-library/preact';
import { randomUUID } from 'node:crypto';
import { afterEach, vi } from 'vitest';

// Older Node releases have no global Web Crypto; the page only needs randomUUID.
if (typeof globalThis.crypto?.randomUUID !== 'function') {
  vi.stubGlobal('crypto', { ...globalThis.crypto, randomUUID });
}

// jsdom has no layout and so no scrollIntoView; tests that care spy on this one.
if (typeof Element !== 'undefined' && typeof Element.prototype.scrollIntoView !== 'function') {
  Element.prototype.scrollIntoView = () => {};
}

afterEach(() => {
  cleanup();
  if (typeof window !== 'undefined') delete window.chrome;
  vi.restoreAllMocks();
});
