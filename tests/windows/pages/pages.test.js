// Quillbox's pages in Chromium, the engine WebView2 runs, with window.chrome.webview stood in by
// a small shell inside the page: the manager loads, edits and saves, quick search finds, copies
// to the real clipboard and hides, and the tray's About event opens the dialog. The document
// comes with the content-security policy Quillbox serves it with, and any violation of it fails.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const here = path.dirname(fileURLToPath(import.meta.url));
const pageRoot = process.env.QUILLBOX_PAGE_ROOT ?? path.resolve(here, '../../../build-windows/web-dist');
// A secure origin, as Quillbox's own scheme is registered on WebView2.
const origin = 'https://quillbox.invalid';
const types = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css' };
// The policy as quillbox.exe serves it (its own code prints it, under wine).
const policy = execFileSync(process.env.QUILLBOX_WINE ?? '/usr/lib/wine/wine64',
                            [process.env.QUILLBOX_PAGE_POLICY ?? path.resolve(here, '../../../build-windows/tests/windows/quillbox_page_policy.exe')],
                            { encoding: 'utf8' }).trim();

// The shell as the page sees it on WebView2: ids on calls, {"id","reply"} back, events bare.
function standInShell(snippets) {
  const listeners = [];
  const shell = { calls: [], listening: [], violations: [], snippets };
  document.addEventListener('securitypolicyviolation', (event) =>
    shell.violations.push(`${event.violatedDirective} ${event.blockedURI}`));
  const deliver = (text) => setTimeout(() => listeners.forEach((listener) => listener({ data: text })), 0);
  const reply = (id, value) => deliver(`{"id":${id},"reply":${JSON.stringify(value)}}`);
  shell.event = (name, payload) => deliver(JSON.stringify({ event: name, payload }));
  window.__shell = shell;
  window.chrome = {
    webview: {
      addEventListener: (type, listener) => type === 'message' && listeners.push(listener),
      postMessage: (text) => {
        if (!text.startsWith('{"id":')) throw new Error(`no id: ${text}`);
        const call = JSON.parse(text);
        shell.calls.push(call);
        if (call.op === 'load_snippets') reply(call.id, { ok: { snippets: shell.snippets } });
        else if (call.op === 'save_snippets') {
          shell.snippets = call.args.store.snippets;
          reply(call.id, { ok: null });
        } else if (call.op === 'event.listen') {
          shell.listening.push(call.args.event);
          reply(call.id, { ok: null });
        } else if (call.op === 'about_info') {
          reply(call.id, { ok: { version: '0.2.1', license: 'MIT', copyright: '© 2026 Harrowlake', website: 'https://example.invalid' } });
        } else if (call.op === 'window.hide' || call.op === 'event.unlisten') reply(call.id, { ok: null });
        else reply(call.id, { err: `operación desconocida: ${call.op}` });
      },
    },
  };
}

const demo = [
  { id: 'd1', abbreviation: ';firma', content: 'Un saludo,\nBegoña', name: 'Firma', group: 'Correo', enabled: true,
    created: '2026-12-01T10:00:00.000Z', modified: '2026-12-01T10:00:00.000Z' },
  { id: 'd2', abbreviation: ';dir', content: 'Calle Mayor 1', name: 'Dirección', group: 'General', enabled: true,
    created: '2026-12-01T10:00:00.000Z', modified: '2026-12-01T10:00:00.000Z' },
];

let browser;
let profile;

before(async () => {
  assert.match(policy, /script-src 'self' 'sha256-/);
  profile = mkdtempSync(path.join(tmpdir(), 'quillbox-chromium-'));
  browser = await chromium.launchPersistentContext(profile, {
    executablePath: process.env.QUILLBOX_CHROMIUM ?? '/usr/bin/chromium',
    headless: true,
    args: ['--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking',
           '--disable-component-update', '--disable-sync'],
  });
  // Only the built page files answer; nothing reaches the network.
  await browser.route('**/*', (route) => {
    const url = new URL(route.request().url());
    if (url.origin !== origin) return route.abort();
    const file = path.join(pageRoot, url.pathname === '/' ? 'index.html' : url.pathname);
    try {
      const contentType = types[path.extname(file)] ?? 'application/octet-stream';
      const headers = { 'Content-Type': contentType };
      if (contentType === 'text/html') headers['Content-Security-Policy'] = policy;
      return route.fulfill({ status: 200, headers, body: readFileSync(file) });
    } catch {
      return route.fulfill({ status: 404, body: '' });
    }
  });
  // The quick view writes the system clipboard, as it may on a secure origin with the grant.
  await browser.grantPermissions(['clipboard-read', 'clipboard-write'], { origin });
});

after(async () => {
  await browser?.close();
  rmSync(profile, { recursive: true, force: true });
});

async function open(hash = '') {
  const page = await browser.newPage();
  const errors = [];
  page.on('pageerror', (error) => errors.push(String(error)));
  await page.addInitScript(standInShell, demo);
  await page.goto(`${origin}/index.html${hash}`);
  return { page, errors };
}

const calls = (page, op) => page.evaluate((name) => window.__shell.calls.filter((c) => c.op === name), op);
const violations = (page) => page.evaluate(() => window.__shell.violations);

test('the manager loads the store, and an edit is saved through the bridge', async () => {
  const { page, errors } = await open();
  await page.waitForSelector('.list__item');
  assert.equal(await page.locator('.list__item').count(), 2);
  await page.locator('.list__item', { hasText: ';dir' }).click();
  const content = page.locator('.field__textarea');
  await content.fill('Calle Mayor 2, Madrid');
  await page.waitForFunction(() => window.__shell.snippets.find((s) => s.id === 'd2')?.content === 'Calle Mayor 2, Madrid');
  const saves = await calls(page, 'save_snippets');
  assert.ok(saves.length >= 1);
  assert.ok(saves.every((call) => Number.isInteger(call.id)));
  assert.deepEqual(errors, []);
  assert.deepEqual(await violations(page), []);
  await page.close();
});

test('quick search finds, copies with Enter and hides its window', async () => {
  const { page, errors } = await open('#/quick');
  await page.waitForSelector('.quick__abbr');
  await page.locator('.quick__input').fill('firma');
  await page.waitForFunction(() => document.querySelectorAll('.quick__abbr').length === 1);
  assert.equal(await page.locator('.quick__abbr').textContent(), ';firma');
  await page.locator('.quick__input').press('Enter');
  await page.waitForFunction(() => window.__shell.calls.some((c) => c.op === 'window.hide'));
  assert.equal(await page.evaluate(() => navigator.clipboard.readText()), 'Un saludo,\nBegoña');
  assert.deepEqual(errors, []);
  assert.deepEqual(await violations(page), []);
  await page.close();
});

test('the About event from the tray opens the dialog with what about_info says', async () => {
  const { page, errors } = await open();
  await page.waitForFunction(() => window.__shell.listening.includes('quillbox://show-about'));
  await page.evaluate(() => window.__shell.event('quillbox://show-about', null));
  await page.waitForSelector('.modal__title');
  await page.waitForFunction(() => document.body.textContent.includes('0.2.1'));
  assert.ok((await page.textContent('body')).includes('Harrowlake'));
  assert.deepEqual(errors, []);
  assert.deepEqual(await violations(page), []);
  await page.close();
});
