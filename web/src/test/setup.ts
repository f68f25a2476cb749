import { cleanup } from '@testing-library/preact';
import { randomUUID } from 'node:crypto';
import { afterEach, vi } from 'vitest';

// Older Node releases have no global Web Crypto; the page only needs randomUUID.
if (typeof globalThis.crypto?.randomUUID !== 'function') {
  vi.stubGlobal('crypto', { ...globalThis.crypto, randomUUID });
}

afterEach(() => {
  cleanup();
  if (typeof window !== 'undefined') delete window.webkit;
  vi.restoreAllMocks();
});
