// The bridge on WebView2: calls carry ids, replies find their calls by id in any order, and
// messages without an id are events.
import { afterEach, describe, expect, it, vi } from 'vitest';
import { invoke, listen } from './bridge';

// WebView2 shows the pages on Quillbox's own origin, as WebKit does.
vi.mock('./platform', () => ({ pagePlatform: 'windows', onOwnOrigin: () => true }));

type Listener = (event: { data: unknown }) => void;

function chromeHost() {
  const posted: string[] = [];
  const listeners: Listener[] = [];
  window.chrome = {
    webview: {
      postMessage: (text: string) => void posted.push(text),
      addEventListener: (_type: 'message', listener: Listener) => void listeners.push(listener),
    },
  };
  const deliver = (data: unknown) => listeners.forEach((listener) => listener({ data }));
  return { posted, deliver };
}

afterEach(() => {
  delete window.chrome;
});

describe('invoke over chrome.webview', () => {
  it('adds an id as the first key and resolves each call with the reply that carries its id', async () => {
    const host = chromeHost();
    const first = invoke('load_snippets');
    const second = invoke('save_snippets', { store: { snippets: [] } });
    const ids = host.posted.map((text) => JSON.parse(text).id as number);
    expect(host.posted).toEqual([
      `{"id":${ids[0]},"op":"load_snippets","args":{}}`,
      `{"id":${ids[1]},"op":"save_snippets","args":{"store":{"snippets":[]}}}`,
    ]);
    // Out of order, and a reply for no call, which is dropped.
    host.deliver(`{"id":${ids[1]},"reply":{"err":"disco lleno"}}`);
    host.deliver(`{"id":999999,"reply":{"ok":1}}`);
    host.deliver(`{"id":${ids[0]},"reply":{"ok":{"snippets":[{"id":"a","b":2}]}}}`);
    await expect(second).rejects.toBe('disco lleno');
    await expect(first).resolves.toEqual({ snippets: [{ id: 'a', b: 2 }] });
  });

  it('hands messages without an id to the page as bridge events', async () => {
    const host = chromeHost();
    const heard: unknown[] = [];
    const listening = listen('quillbox://show-about', (payload) => heard.push(payload));
    const id = JSON.parse(host.posted[0]).id as number;
    host.deliver(`{"id":${id},"reply":{"ok":null}}`);
    await listening;
    host.deliver('{"event":"quillbox://show-about","payload":{"x":1}}');
    host.deliver({ not: 'text' });
    expect(heard).toEqual([{ x: 1 }]);
  });

  it('is the road on Quillbox’s own origin too: nothing is posted to the origin', async () => {
    const fetch = vi.fn();
    vi.stubGlobal('fetch', fetch);
    const host = chromeHost();
    const call = invoke('about_info');
    host.deliver(`{"id":${JSON.parse(host.posted[0]).id},"reply":{"ok":3}}`);
    await expect(call).resolves.toBe(3);
    expect(fetch).not.toHaveBeenCalled();
    vi.unstubAllGlobals();
  });
});
