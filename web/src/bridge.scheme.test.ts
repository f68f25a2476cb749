// The bridge on WebKit, in a page on Quillbox's own origin: each call is a POST of its text to the
// origin's bridge path, numbered among the page's calls, and the response is the reply.
import { afterEach, describe, expect, it, vi } from 'vitest';
import { invoke, invokeReusing, invokeWithJsonList } from './bridge';

vi.mock('./platform', () => ({ pagePlatform: 'linux', onOwnOrigin: () => true }));

interface Posted {
  url: string;
  number: string | null;
  body: string;
}

function schemeHost(reply: (body: string) => Promise<string>) {
  const posted: Posted[] = [];
  const postMessage = vi.fn();
  window.webkit = { messageHandlers: { quillbox: { postMessage } } };
  vi.stubGlobal('fetch', (url: string, init: RequestInit) => {
    const body = typeof init.body === 'string' ? init.body : new TextDecoder().decode(init.body as Uint8Array);
    posted.push({ url, number: new Headers(init.headers).get('Quillbox-Call'), body });
    expect(init.method).toBe('POST');
    return reply(body).then((text) => new Response(text));
  });
  return { posted, postMessage };
}

afterEach(() => {
  vi.unstubAllGlobals();
});

describe('invoke on Quillbox’s own origin', () => {
  it('posts each call, numbered in the order made, and never as a script message', async () => {
    const host = schemeHost(async (body) => `{"ok":${JSON.stringify(JSON.parse(body).op)}}`);
    const calls = [invoke('load_snippets'), invoke('save_snippets', { store: { snippets: [] } }), invoke('about_info')];
    await expect(Promise.all(calls)).resolves.toEqual(['load_snippets', 'save_snippets', 'about_info']);
    expect(host.posted.map((p) => p.url)).toEqual(['/bridge', '/bridge', '/bridge']);
    expect(host.posted[1].body).toBe('{"op":"save_snippets","args":{"store":{"snippets":[]}}}');
    const numbers = host.posted.map((p) => Number(p.number));
    expect(numbers[0]).toBeGreaterThan(0);
    expect(numbers).toEqual([numbers[0], numbers[0] + 1, numbers[0] + 2]);
    expect(host.postMessage).not.toHaveBeenCalled();
  });

  it.each([
    ['an err reply', async () => '{"err":"no se pudo crear el directorio de datos"}', 'no se pudo crear el directorio de datos'],
    ['a refused request', async () => Promise.reject(new TypeError('Load failed')), 'Load failed'],
    ['a reply that is not JSON', async () => 'oops', 'bridge: respuesta ilegible: oops'],
  ])('rejects with a string on %s', async (_, reply, text) => {
    schemeHost(reply);
    await expect(invoke('about_info')).rejects.toBe(text);
  });

  it('sends a list as UTF-8 bytes, encoding each item once however often it is sent', async () => {
    const host = schemeHost(async () => '{"ok":null}');
    const items = [{ t: 'año' }, { t: '😀 "x"' }, { t: '' }];
    const itemJson = vi.fn((item: { t: string }) => JSON.stringify(item));
    const send = (list: object[]) =>
      invokeWithJsonList('save_snippets', '{"store":{"snippets":[', list as { t: string }[], itemJson, ']}}');
    await send(items);
    await send([{ t: 'nuevo' }, ...items]);
    await send([]);
    expect(host.posted.map((p) => JSON.parse(p.body))).toEqual([
      { op: 'save_snippets', args: { store: { snippets: items } } },
      { op: 'save_snippets', args: { store: { snippets: [{ t: 'nuevo' }, ...items] } } },
      { op: 'save_snippets', args: { store: { snippets: [] } } },
    ]);
    expect(itemJson).toHaveBeenCalledTimes(4);
  });

  it('gives the same value again for a reply that reads the same', async () => {
    schemeHost(async () => '{"ok":{"snippets":[]}}');
    const first = await invokeReusing('load_snippets');
    expect(await invokeReusing('load_snippets')).toBe(first);
  });
});
