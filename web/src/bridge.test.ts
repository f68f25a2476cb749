import { describe, expect, it, vi } from 'vitest';
import { hideWindow, invoke, invokeReusing, invokeWithJsonList, listen, onFocusChanged, openUrl } from './bridge';
import { installChromeHost, installFakeHost } from './test/fakeHost';

const rawHost = installChromeHost;

describe('invoke', () => {
  it('posts {"op","args"} as JSON text and resolves with the ok value', async () => {
    const posted = rawHost(async () => '{"ok":{"snippets":[],"n":1}}');
    await expect(invoke('load_snippets')).resolves.toEqual({ snippets: [], n: 1 });
    await expect(invoke('save_snippets', { store: { snippets: [] } })).resolves.toEqual({ snippets: [], n: 1 });
    expect(posted).toEqual([
      '{"op":"load_snippets","args":{}}',
      '{"op":"save_snippets","args":{"store":{"snippets":[]}}}',
    ]);
  });

  it.each([
    ['an err reply', async () => '{"err":"no se pudo crear el directorio de datos"}', 'no se pudo crear el directorio de datos'],
    ['a reply that is not JSON', async () => 'oops', 'bridge: respuesta ilegible: oops'],
    ['a reply with neither key', async () => '{"value":1}', 'bridge: respuesta sin ok ni err: {"value":1}'],
  ])('rejects with a string on %s', async (_, reply, text) => {
    rawHost(reply);
    await expect(invoke('about_info')).rejects.toBe(text);
  });

  it('rejects with a string when the host refuses the message', async () => {
    window.chrome = {
      webview: {
        postMessage: () => {
          throw new Error('handler gone');
        },
        addEventListener: () => {},
      },
    };
    await expect(invoke('about_info')).rejects.toBe('Error: handler gone');
  });

  it('resolves null results as null, not as a failure', async () => {
    rawHost(async () => '{"ok":null}');
    await expect(invoke('save_snippets', { store: { snippets: [] } })).resolves.toBeNull();
  });

  it('rejects, without throwing, when the page runs outside Quillbox', async () => {
    delete window.chrome;
    const call = invoke('load_snippets');
    await expect(call).rejects.toBe('bridge: no hay puente con Quillbox');
  });

  it('posts every call before returning, so the shell gets them in the order made', () => {
    const posted = rawHost(() => new Promise(() => {}));
    for (let i = 0; i < 3; i++) void invoke('save_snippets', { i });
    expect(posted.map((t) => JSON.parse(t).args.i)).toEqual([0, 1, 2]);
  });
});

describe('invokeWithJsonList', () => {
  it('posts the list as one JSON text, each item written once and kept for the next call', async () => {
    const posted = rawHost(async () => '{"ok":null}');
    const kept = { t: 'año' };
    const itemJson = vi.fn((item: { t: string }) => JSON.stringify(item));
    await invokeWithJsonList('save_snippets', '{"store":{"snippets":[', [kept, { t: 'b' }], itemJson, ']}}');
    await invokeWithJsonList('save_snippets', '{"store":{"snippets":[', [kept], itemJson, ']}}');
    expect(posted).toEqual([
      '{"op":"save_snippets","args":{"store":{"snippets":[{"t":"año"},{"t":"b"}]}}}',
      '{"op":"save_snippets","args":{"store":{"snippets":[{"t":"año"}]}}}',
    ]);
    expect(itemJson).toHaveBeenCalledTimes(2);
  });
});

describe('invokeReusing', () => {
  it('gives the same value for the same answer text, a new one once the text changes, and forgets a failure', async () => {
    const replies = ['{"ok":{"snippets":[1]}}', '{"ok":{"snippets":[1]}}', '{"ok":{"snippets":[2]}}',
      '{"err":"sin permiso"}', '{"ok":{"snippets":[2]}}'];
    const posted = rawHost(async () => replies.shift());
    const first = await invokeReusing('load_snippets');
    const same = await invokeReusing('load_snippets');
    const changed = await invokeReusing('load_snippets');
    await expect(invokeReusing('load_snippets')).rejects.toBe('sin permiso');
    const after = await invokeReusing('load_snippets');
    expect(first).toEqual({ snippets: [1] });
    expect(same).toBe(first);
    expect(changed).toEqual({ snippets: [2] });
    expect(after).toEqual(changed);
    expect(after).not.toBe(changed);
    expect(posted).toEqual(Array(5).fill('{"op":"load_snippets","args":{}}'));
  });

  it('keeps one answer per op', async () => {
    rawHost(async () => '{"ok":{"v":1}}');
    const load = await invokeReusing('load_snippets');
    const about = await invokeReusing('about_info');
    expect(about).not.toBe(load);
    expect(await invokeReusing('load_snippets')).toBe(load);
  });
});

describe('built-in operations', () => {
  it('hides the own window and opens addresses with their wire names', async () => {
    const host = installFakeHost({ 'opener.open_url': () => null });
    await hideWindow();
    await openUrl('https://example.org/a?b=1');
    expect(host.calls).toEqual([
      { op: 'window.hide', args: {} },
      { op: 'opener.open_url', args: { url: 'https://example.org/a?b=1' } },
    ]);
  });

  it('passes on the refusal of an address', async () => {
    installFakeHost({
      'opener.open_url': (args) => {
        throw `Not allowed to open url ${args.url}`;
      },
    });
    await expect(openUrl('file:///etc/passwd')).rejects.toBe('Not allowed to open url file:///etc/passwd');
  });
});

describe('listen', () => {
  it('subscribes, delivers only its own event, and unsubscribes on stop', async () => {
    const host = installFakeHost();
    const about = vi.fn();
    const other = vi.fn();
    const stopAbout = await listen('quillbox://show-about', about);
    const stopOther = await listen('quillbox://other', other);
    expect(host.callsOf('event.listen')).toEqual([
      { op: 'event.listen', args: { event: 'quillbox://show-about' } },
      { op: 'event.listen', args: { event: 'quillbox://other' } },
    ]);

    host.emit('quillbox://show-about', null);
    host.emit('quillbox://show-about', { any: 1 });
    expect(about.mock.calls).toEqual([[null], [{ any: 1 }]]);
    expect(other).not.toHaveBeenCalled();

    await stopAbout();
    expect(host.callsOf('event.unlisten')).toEqual([{ op: 'event.unlisten', args: { event: 'quillbox://show-about' } }]);
    // Even if the shell still sent it, a stopped handler hears nothing.
    window.dispatchEvent(
      new CustomEvent('quillbox:bridge', { detail: JSON.stringify({ event: 'quillbox://show-about', payload: 1 }) }),
    );
    expect(about).toHaveBeenCalledTimes(2);
    await stopOther();
  });

  it('asks the shell once per event name and lets go after the last handler stops', async () => {
    const host = installFakeHost();
    const first = vi.fn();
    const second = vi.fn();
    const stopFirst = await listen('quillbox://x', first);
    const stopSecond = await listen('quillbox://x', second);
    host.emit('quillbox://x', 7);
    expect([first.mock.calls, second.mock.calls]).toEqual([[[7]], [[7]]]);
    expect(host.callsOf('event.listen')).toHaveLength(1);
    await stopFirst();
    expect(host.callsOf('event.unlisten')).toHaveLength(0);
    host.emit('quillbox://x', 8);
    expect(first).toHaveBeenCalledTimes(1);
    expect(second).toHaveBeenCalledTimes(2);
    await stopSecond();
    expect(host.callsOf('event.unlisten')).toHaveLength(1);
  });

  it('rejects and forgets the handler when the shell refuses the subscription', async () => {
    const host = installFakeHost({
      'event.listen': () => {
        throw 'Command event.listen not allowed by ACL';
      },
    });
    const handler = vi.fn();
    await expect(listen('quillbox://y', handler)).rejects.toBe('Command event.listen not allowed by ACL');
    window.dispatchEvent(
      new CustomEvent('quillbox:bridge', { detail: JSON.stringify({ event: 'quillbox://y', payload: 1 }) }),
    );
    expect(handler).not.toHaveBeenCalled();
    expect(host.calls).toHaveLength(1);
  });

  it('ignores event details that are not bridge messages', async () => {
    const host = installFakeHost();
    const handler = vi.fn();
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    const stop = await listen('quillbox://z', handler);
    for (const detail of ['not json', '{"payload":1}', undefined]) {
      window.dispatchEvent(new CustomEvent('quillbox:bridge', { detail }));
    }
    expect(handler).not.toHaveBeenCalled();
    expect(error).toHaveBeenCalledTimes(1);
    expect(host.emit('quillbox://z', 'ok')).toBe(true);
    expect(handler).toHaveBeenCalledWith('ok');
    await stop();
  });

  it('hears own focus changes as booleans on the window.focus event', async () => {
    const host = installFakeHost();
    const focus = vi.fn();
    const stop = await onFocusChanged(focus);
    expect(host.callsOf('event.listen')).toEqual([{ op: 'event.listen', args: { event: 'window.focus' } }]);
    host.emit('window.focus', true);
    host.emit('window.focus', false);
    expect(focus.mock.calls).toEqual([[true], [false]]);
    await stop();
    expect(host.listening.size).toBe(0);
  });
});
