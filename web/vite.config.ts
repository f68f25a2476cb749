import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import preact from '@preact/preset-vite';
import type { Plugin } from 'vite';
import { defineConfig } from 'vitest/config';
import { fullListLimit } from './src/manager/listLimit';

// The native shell embeds exactly these two files under these names, and the
// page document links them, so the names never carry a content hash.
export const scriptFile = 'assets/index-F11qf4Qh.js';
export const styleFile = 'assets/index-D1-UVdTo.css';

// Maker details live once, in the native configuration header.
function identityValue(key: string): string {
  const header = readFileSync(fileURLToPath(new URL('../config/identity.hpp', import.meta.url)), 'utf8');
  const match = header.match(new RegExp(`\\b${key}\\s*=\\s*"([^"]*)"`));
  if (!match) throw new Error(`config/identity.hpp has no ${key}`);
  return match[1];
}

// The system the native build targets, which a few texts speak of; a page build of its own is Linux's.
function pagePlatform(): string {
  const platform = process.env.QUILLBOX_PAGE_PLATFORM ?? 'linux';
  if (platform !== 'linux' && platform !== 'windows') {
    throw new Error(`QUILLBOX_PAGE_PLATFORM must be linux or windows, not ${platform}`);
  }
  return platform;
}

// What benchmarks need to know of this build, beside the pages (never embedded in the program).
function pageBuildFacts(): Plugin {
  return {
    name: 'quillbox-page-build-facts',
    apply: 'build',
    generateBundle() {
      this.emitFile({ type: 'asset', fileName: 'page-build.json', source: `${JSON.stringify({ fullListLimit })}\n` });
    },
  };
}

export default defineConfig({
  plugins: [preact(), pageBuildFacts()],
  publicDir: false,
  define: {
    __MAKER_DOMAIN__: JSON.stringify(identityValue('maker_domain')),
    __PRODUCT_PAGE__: JSON.stringify(identityValue('website')),
    __PAGE_PLATFORM__: JSON.stringify(pagePlatform()),
  },
  build: {
    cssCodeSplit: false,
    modulePreload: { polyfill: false },
    assetsInlineLimit: 0,
    rollupOptions: {
      output: {
        inlineDynamicImports: true,
        entryFileNames: scriptFile,
        chunkFileNames: scriptFile,
        assetFileNames: (asset) => {
          const names = asset.names ?? [];
          if (names.some((n) => n.endsWith('.css'))) return styleFile;
          // Anything else would not be embedded: fail loudly instead of shipping a broken page.
          throw new Error(`unexpected page asset: ${names.join(', ')}`);
        },
      },
    },
  },
  test: {
    environment: 'jsdom',
    setupFiles: ['src/test/setup.ts'],
    include: ['src/**/*.test.{ts,tsx}'],
  },
});
