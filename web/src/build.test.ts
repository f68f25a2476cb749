// @vitest-environment node
// The native build embeds exactly what this build writes, under fixed names,
// and serves the page under a policy that runs no inline script.
import { mkdtempSync, readdirSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { JSDOM } from 'jsdom';
import { build } from 'vite';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { fullListLimit } from './manager/listLimit';

const root = fileURLToPath(new URL('..', import.meta.url));
let outDir = '';

function files(dir: string, prefix = ''): string[] {
  return readdirSync(join(dir, prefix), { withFileTypes: true }).flatMap((entry) =>
    entry.isDirectory() ? files(dir, join(prefix, entry.name)) : [join(prefix, entry.name)],
  );
}

beforeAll(async () => {
  outDir = mkdtempSync(join(tmpdir(), 'quillbox-web-'));
  await build({ root, logLevel: 'silent', build: { outDir, emptyOutDir: true } });
}, 60_000);

afterAll(() => rmSync(outDir, { recursive: true, force: true }));

describe('page build', () => {
  it('writes exactly the three embedded files, and beside them the facts benchmarks read', () => {
    expect(files(outDir).sort()).toEqual([
      'assets/index-D1-UVdTo.css',
      'assets/index-F11qf4Qh.js',
      'index.html',
      'page-build.json',
    ]);
    expect(JSON.parse(readFileSync(join(outDir, 'page-build.json'), 'utf8'))).toEqual({ fullListLimit });
  });

  it('writes the page document in its fixed shape', () => {
    const html = readFileSync(join(outDir, 'index.html'), 'utf8');
    expect(html.startsWith('<!doctype html>')).toBe(true);
    const { document } = new JSDOM(html).window;
    expect(document.documentElement.lang).toBe('es');

    const head = [...document.head.children].map((e) => [
      e.tagName.toLowerCase(),
      Object.fromEntries([...e.attributes].map((a) => [a.name, a.value])),
      e.textContent,
    ]);
    expect(head).toEqual([
      ['meta', { charset: 'UTF-8' }, ''],
      ['meta', { name: 'viewport', content: 'width=device-width,initial-scale=1' }, ''],
      ['title', {}, 'Quillbox'],
      ['link', { rel: 'preconnect', href: 'https://fonts.googleapis.com' }, ''],
      ['link', { rel: 'preconnect', href: 'https://fonts.gstatic.com', crossorigin: '' }, ''],
      [
        'link',
        {
          rel: 'stylesheet',
          href:
            'https://fonts.googleapis.com/css2?family=DM+Sans:wght@400;500;600;700' +
            '&family=Playfair+Display:ital,wght@1,700&display=swap',
        },
        '',
      ],
      ['script', { type: 'module', crossorigin: '', src: '/assets/index-F11qf4Qh.js' }, ''],
      ['link', { rel: 'stylesheet', crossorigin: '', href: '/assets/index-D1-UVdTo.css' }, ''],
    ]);
    expect(document.body.innerHTML.trim()).toBe('<div id="root"></div>');
    expect(document.querySelectorAll('style, [style]')).toHaveLength(0);
  });

  it('builds a script that the page policy lets run', () => {
    const script = readFileSync(join(outDir, 'assets/index-F11qf4Qh.js'), 'utf8');
    expect(script).not.toMatch(/\beval\(|new Function\(|\bimport\(/);
    expect(script).toContain('quillbox:bridge');
  });
});
