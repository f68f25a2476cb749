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
  vi.stubGlobal('fetch', (url: string, init: RequestInit) => {
    const body = typeof init.body === 'string' ? init.body : new TextDecoder().decode(init.body as Uint8Array);
    posted.push({ url, number: new Headers(init.headers).get('Quillbox-Call'), body });
    expect(init.method).toBe('POST');
    return reply(body).then((text) => new Response(text));
  });
  return { posted };
}

afterEach(() => {
  vi.unstubAllGlobals();
});

describe('invoke on Quillbox’s own origin', () => {
  it('posts each call, numbered in the order made', async () => {
    const host = schemeHost(async (body) => `{"ok":${JSON.stringify(JSON.parse(body).op)}}`);
    const calls = [invoke('load_snippets'), invoke('save_snippets', { store: { snippets: [] } }), invoke('about_info')];
    await expect(Promise.all(calls)).resolves.toEqual(['load_snippets', 'save_snippets', 'about_info']);
    expect(host.posted.map((p) => p.url)).toEqual(['/bridge', '/bridge', '/bridge']);
    expect(host.posted[1].body).toBe('{"op":"save_snippets","args":{"store":{"snippets":[]}}}');
    const numbers = host.posted.map((p) => Number(p.number));
    expect(numbers[0]).toBeGreaterThan(0);
    expect(numbers).toEqual([numbers[0], numbers[0] + 1, numbers[0] + 2]);
  });

  it.each([
    ['an err reply', async () => '{"err":"no se pudo crear el directorio de datos"}', 'no se pudo crear el directorio de datos'],
    ['a refused request', async () => Promise.reject(new TypeError('Load failed')), 'Load failed'],
    ['a reply that is not JSON', async () => 'oops', 'bridge: respuesta ilegible: oops'],
  ])('rejects with a string on %s', async (_, reply, text) => {
    schemeHost(reply);
    await expect(invoke('about_info')).rejects.toBe(text);
  });

  it('sends a list as UTF-8 bytes, and after the first call only what changed, encoding nothing else', async () => {
    const shell = savingShell();
    const items = [{ t: 'año' }, { t: '😀 "x"' }, { t: '' }];
    const itemJson = vi.fn((item: { t: string }) => JSON.stringify(item));
    const send = (list: object[]) =>
      invokeWithJsonList('save_snippets', '{"store":{"snippets":[', list as { t: string }[], itemJson, ']}}');
    const lists = [items, [{ t: 'nuevo' }, ...items], [items[0], { t: 'otro' }, items[2]], [items[0]], []];
    for (const list of lists) await expect(send(list)).resolves.toBeNull();
    // What the shell rebuilt from each body is the whole call.
    expect(shell.saved.map((text) => JSON.parse(text))).toEqual(
      lists.map((list) => ({ op: 'save_snippets', args: { store: { snippets: list } } })),
    );
    expect(shell.bodies()[0].startsWith('{"op":"save_snippets"')).toBe(true);
    // The second call names the first and carries the new item, and the old first one, which now has a comma.
    const second = new RegExp(`^patch ${shell.numbers()[0]} \\d+ \\d+\\n\\{"t":"nuevo"\\},\\{"t":"año"\\}$`);
    expect(shell.bodies()[1]).toMatch(second);
    // Items taken off the end: a range and no bytes.
    expect(shell.bodies()[3].split('\n')[1]).toBe('');
    expect(shell.bodies().slice(1).every((body) => body.startsWith('patch '))).toBe(true);
    // Only the items each body carries are encoded (an item kept keeps only its size, not its bytes).
    expect(itemJson.mock.calls.map(([item]) => item.t)).toEqual(['año', '😀 "x"', '', 'nuevo', 'año', 'año', 'otro']);
  });

  it('rebuilds every list of a run of random edits, duplicates and moves included', async () => {
    const shell = savingShell();
    let seed = 7;
    const random = (n: number) => ((seed = (seed * 1103515245 + 12345) % 2 ** 31) % n);
    let list: { t: string }[] = [];
    const lists: { t: string }[][] = [];
    for (let step = 0; step < 300; step++) {
      const next = [...list];
      const at = random(next.length + 1);
      switch (random(5)) {
        case 0: next.splice(at, 0, { t: `n${step}ñ` }); break;
        case 1: next.splice(at, 1); break;
        case 2: if (next.length) next[random(next.length)] = { t: `e${step}` }; break;
        case 3: if (next.length) next.splice(at, 0, next[random(next.length)]); break;
        default: if (next.length > 1) next.push(...next.splice(0, 1)); break;
      }
      list = next;
      lists.push(list);
      await invokeWithJsonList('save_snippets', '{"store":{"snippets":[', list, (i) => JSON.stringify(i), ']}}');
    }
    expect(shell.saved.slice(-lists.length).map((text) => JSON.parse(text).args.store.snippets)).toEqual(lists);
  });

  it('sends the latest list whole when the shell lacks what a change was made against', async () => {
    const shell = savingShell();
    const send = (list: object[]) =>
      invokeWithJsonList('save_snippets', '{"store":{"snippets":[', list, (i) => JSON.stringify(i), ']}}');
    await send([{ a: 1 }]);
    shell.forget();
    // Both go out as changes; the shell refuses both, the older ends as the latest does, the latest goes again whole.
    const older = send([{ a: 2 }]);
    const latest = send([{ a: 3 }]);
    await expect(Promise.all([older, latest])).resolves.toEqual([null, null]);
    const [first, second, third] = shell.bodies().slice(-3);
    expect([first.split(' ')[0], second.split(' ')[0]]).toEqual(['patch', 'patch']);
    expect(third).toBe('{"op":"save_snippets","args":{"store":{"snippets":[{"a":3}]}}}');
    expect(JSON.parse(shell.saved.at(-1)!).args.store.snippets).toEqual([{ a: 3 }]);
    // And the next change is made against that whole one.
    await send([{ a: 4 }]);
    expect(shell.bodies().at(-1)!.startsWith(`patch ${shell.numbers().at(-2)} `)).toBe(true);
    expect(JSON.parse(shell.saved.at(-1)!).args.store.snippets).toEqual([{ a: 4 }]);
  });

  it('rebuilds a reused answer from the changes the shell sends, keeping unchanged items', async () => {
    const first = { id: 'a', n: 1 };
    const replies: ((base: number) => string)[] = [
      () => JSON.stringify({ ok: { snippets: [first, { id: 'b' }] } }),
      (base) => JSON.stringify({ patch: { base, from: 0, to: 0, store: { snippets: [] } } }),
      (base) => JSON.stringify({ patch: { base, from: 1, to: 2, store: { snippets: [{ id: 'c' }, { id: 'd' }] } } }),
      () => '{"err":"sin permiso"}',
      (base) => JSON.stringify({ patch: { base: base + 100, from: 0, to: 0, store: { snippets: [] } } }),
      () => JSON.stringify({ ok: { snippets: [{ id: 'e' }] } }),
    ];
    const host = schemeHost(async (body) => {
      const [line] = body.split('\n');
      return replies.shift()!(Number(line.split(' ')[1]));
    });
    const loaded = await invokeReusing<{ snippets: object[] }>('load_snippets');
    const same = await invokeReusing('load_snippets');
    const changed = await invokeReusing<{ snippets: object[] }>('load_snippets');
    expect(same).toBe(loaded);
    expect(changed).toEqual({ snippets: [first, { id: 'c' }, { id: 'd' }] });
    expect(changed.snippets[0]).toBe(loaded.snippets[0]);
    await expect(invokeReusing('load_snippets')).rejects.toBe('sin permiso');
    // A change made against another answer: the page asks again for the whole store.
    await expect(invokeReusing('load_snippets')).resolves.toEqual({ snippets: [{ id: 'e' }] });
    const lines = host.posted.map((p) => p.body.split('\n')[0]);
    const numbers = host.posted.map((p) => Number(p.number));
    expect(lines.slice(0, 3)).toEqual(['since 0', `since ${numbers[0]}`, `since ${numbers[1]}`]);
    expect(lines.at(-1)).toBe('since 0');
    expect(host.posted.every((p) => p.body.endsWith('\n{"op":"load_snippets","args":{}}'))).toBe(true);
  });
});

/** A shell that applies changes to the last save it was sent, as Quillbox's does, and can forget it. */
function savingShell() {
  const saved: string[] = [];
  let last: { number: number; text: string } | undefined;
  const host = schemeHost(async (body) => {
    const number = Number(host.posted.at(-1)!.number);
    let text = body;
    if (body.startsWith('patch ')) {
      const newline = body.indexOf('\n');
      const [base, from, to] = body.slice(6, newline).split(' ').map(Number);
      if (!last || last.number !== base) {
        last = undefined;
        return '{"resend":"cambio del puente sin guardado anterior"}';
      }
      // Offsets count bytes.
      const bytes = new TextEncoder().encode(last.text);
      const decoder = new TextDecoder();
      text = decoder.decode(bytes.slice(0, from)) + body.slice(newline + 1) + decoder.decode(bytes.slice(to));
    }
    last = { number, text };
    saved.push(text);
    return '{"ok":null}';
  });
  return {
    saved,
    bodies: () => host.posted.map((p) => p.body),
    numbers: () => host.posted.map((p) => Number(p.number)),
    forget: () => void (last = undefined),
  };
}
