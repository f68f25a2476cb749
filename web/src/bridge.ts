// The page's only way to the native shell. Calls go out as JSON text and come
// back as {"ok": V} or {"err": T}; events come in as "quillbox:bridge" window
// events whose detail is {"event": NAME, "payload": V}. The transport is what
// the page finds: on WebKit (Linux) a POST of the text to the page's own origin,
// whose response is the reply (WebKit's message handler "quillbox" elsewhere),
// or WebView2's chrome.webview (Windows), where a call carries an id as its
// first key and its reply comes back as {"id": N, "reply": REPLY}.

import { onOwnOrigin } from './platform';

export type Json = null | boolean | number | string | Json[] | { [key: string]: Json };
export type Stop = () => Promise<void>;

type Reply = { ok: Json } | { err: string };
type Handler = (payload: Json) => void;

const handlers = new Map<string, Set<Handler>>();
const subscriptions = new Map<string, Promise<unknown>>();
let receiving = false;

function receive(event: Event): void {
  const detail = (event as CustomEvent<unknown>).detail;
  if (typeof detail !== 'string') return;
  let message: { event?: unknown; payload?: Json };
  try {
    message = JSON.parse(detail);
  } catch {
    console.error('bridge: evento ilegible', detail);
    return;
  }
  if (typeof message?.event !== 'string') return;
  // Copy first: a handler may stop listening while we walk the set.
  for (const handler of [...(handlers.get(message.event) ?? [])]) handler(message.payload ?? null);
}

function decode(text: unknown): Json {
  if (typeof text !== 'string') throw 'bridge: respuesta no textual';
  let reply: Reply;
  try {
    reply = JSON.parse(text);
  } catch {
    throw `bridge: respuesta ilegible: ${text}`;
  }
  if (reply && typeof reply === 'object') {
    if ('ok' in reply) return reply.ok;
    if ('err' in reply) throw reply.err;
  }
  throw `bridge: respuesta sin ok ni err: ${text}`;
}

function decodeReusing(op: string, text: unknown): Json {
  const last = lastAnswers.get(op);
  if (last !== undefined && last.text === text) return last.value;
  // Let go of the old answer before the new one is parsed, so the two are never held together.
  lastAnswers.delete(op);
  const value = decode(text);
  lastAnswers.set(op, { text: text as string, number: 0, value });
  return value;
}

/**
 * Calls a native command or a built-in operation ("window.hide", …).
 * Resolves with its result, rejects with its error text. The message is
 * posted before this returns, so calls reach the shell in the order made.
 */
export function invoke<T = Json>(op: string, args: Record<string, unknown> = {}): Promise<T> {
  let text: string;
  try {
    text = JSON.stringify({ op, args });
  } catch (error) {
    return Promise.reject(String(error));
  }
  return post<T>({ op, text: () => text });
}

// A list call's body for a transport that sends bytes: `start`, the items' bytes joined by commas,
// `end`. An item that is the same object as in an earlier call has the same bytes.
interface ListBody {
  start: Uint8Array;
  items: object[];
  bytesOf: (item: object) => Uint8Array;
  /** bytesOf(item).length, which is kept beside the item where the bytes are not. */
  sizeOf: (item: object) => number;
  end: Uint8Array;
}

// A call as it goes out: its text, and, for a transport that sends bytes, the parts of a list call.
interface Outgoing {
  op: string;
  text: () => string;
  list?: ListBody;
  /** Whether the call's answer is kept and reused (invokeReusing). */
  reuse?: boolean;
}

// The last answer of each op asked for with invokeReusing: its value, with the text it was read
// from (WebView2's messages) or the number of the call it answered (posted calls).
const lastAnswers = new Map<string, { text?: string; number: number; value: Json }>();

/**
 * Like invoke without arguments, for a call that is often answered with the same text as last
 * time: that answer gives the very value it gave last time, so the page parses nothing and holds
 * no second copy (and a view that keeps the value sees no change). On WebKit the shell answers with
 * what changed since the last answer, and the value is rebuilt from it: unchanged items of its list
 * stay the same objects. Callers must not change it.
 */
export function invokeReusing<T = Json>(op: string): Promise<T> {
  const text = JSON.stringify({ op, args: {} });
  return post<T>({ op, text: () => text, reuse: true });
}

// What each list item was sent as, kept beside the item: its JSON text, or on a transport that sends
// bytes, the number of its UTF-8 bytes. A change is sent with the bytes of the items it changed, and
// only the sizes of the others, so keeping every item's bytes would hold a second copy of the whole
// list (4 MB at ten thousand snippets) for the life of the page.
const itemText = new WeakMap<object, string>();
const itemSizes = new WeakMap<object, number>();
const encoder = new TextEncoder();
const comma = encoder.encode(',');
// The encoded heads and tails of list calls: one object for each text, so that they compare as same.
const fixedBytes = new Map<string, Uint8Array>();

function remember<K, V>(cache: { set(key: K, value: V): unknown }, key: K, value: V): V {
  cache.set(key, value);
  return value;
}

/**
 * Like invoke, with the arguments object written as `head`, the JSON texts of `items` joined by
 * commas, and `tail`. Each item's text (where the transport sends bytes, only the size of its UTF-8
 * bytes) is kept beside the item, so a call that sends a long list of mostly the same items encodes
 * only the new ones; on WebKit only what changed since the op's last call crosses.
 * An item must never change: a changed item is a new object. `itemUtf8` gives an item's text as
 * UTF-8 bytes where the caller can make them more cheaply than by encoding `itemJson`'s text.
 */
export function invokeWithJsonList<T extends object, R = Json>(
  op: string,
  head: string,
  items: T[],
  itemJson: (item: T) => string,
  tail: string,
  itemUtf8: (item: T) => Uint8Array = (item) => encoder.encode(itemJson(item)),
): Promise<R> {
  const start = `{"op":${JSON.stringify(op)},"args":${head}`;
  const end = `${tail}}`;
  // Looked up for every item of every save: no closure is made per item.
  const textOf = (item: T) => itemText.get(item) ?? remember(itemText, item, itemJson(item));
  const bytesOf = (item: object) => {
    const bytes = itemUtf8(item as T);
    itemSizes.set(item, bytes.length);
    return bytes;
  };
  const sizeOf = (item: object) => itemSizes.get(item) ?? bytesOf(item).length;
  const fixed = (text: string) => fixedBytes.get(text) ?? remember(fixedBytes, text, encoder.encode(text));
  return post<R>({
    op,
    text: () => start + items.map(textOf).join(',') + end,
    list: { start: fixed(start), items, bytesOf, sizeOf, end: fixed(end) },
  });
}

type ChromeWebView = NonNullable<NonNullable<Window['chrome']>['webview']>;

// WebView2: replies find their call by id; anything without one is an event.
const pending = new Map<number, { resolve: (text: string) => void }>();
let nextId = 0;
let chromeAttached: ChromeWebView | undefined;

function attachChrome(webview: ChromeWebView): void {
  if (chromeAttached === webview) return;
  chromeAttached = webview;
  webview.addEventListener('message', (event) => {
    const data = event.data;
    if (typeof data !== 'string') return;
    const head = /^\{"id":(\d+),"reply":/.exec(data);
    if (!head) {
      window.dispatchEvent(new CustomEvent('quillbox:bridge', { detail: data }));
      return;
    }
    const id = Number(head[1]);
    const call = pending.get(id);
    if (!call) return;
    pending.delete(id);
    // The reply's own text, unparsed: decode reads it as on WebKit.
    call.resolve(data.slice(head[0].length, -1));
  });
}

function postThroughChrome(webview: ChromeWebView, text: string): Promise<string> {
  attachChrome(webview);
  const id = ++nextId;
  const answered = new Promise<string>((resolve) => pending.set(id, { resolve }));
  try {
    webview.postMessage(`{"id":${id},${text.slice(1)}`);
  } catch (error) {
    pending.delete(id);
    throw error;
  }
  return answered;
}

// WebKit: a call is posted to the page's own origin, and the shell's reply is the response. WebKit's
// script messages carried large texts slowly (at ten thousand snippets, every save and every load of
// the store cost a tenth of a second there), a request body does not. Each call carries its number
// among this page's calls, so the shell serves them in the order they were made.
const bridgeUrl = '/bridge';
let callNumber = 0;

// A list call as sent: its number, parts and size in bytes.
interface SentList {
  number: number;
  body: ListBody;
  size: number;
}

// Each op's last list call on this page, what its next call is sent as a change against
// ("patch BASE FROM TO\n" and the bytes that replace [FROM, TO) of that call's body).
const sentLists = new Map<string, SentList>();
// The outcome of each op's latest list call: a call overtaken before the shell could apply it ends
// with the latest one, which carries its list's successor.
const latestList = new Map<string, Promise<Json>>();

// Bytes of item `index` in a list body, with the comma that comes before every item but the first.
function itemSize(body: ListBody, index: number): number {
  return body.sizeOf(body.items[index]) + (index > 0 ? 1 : 0);
}

/** `prefix`, then items [from, to) of the body with their commas (and the body's start and end if asked). */
function bodyBytes(
  body: ListBody,
  from: number,
  to: number,
  whole: boolean,
  prefix?: Uint8Array,
): Uint8Array<ArrayBuffer> {
  const parts: Uint8Array[] = [];
  if (prefix) parts.push(prefix);
  if (whole) parts.push(body.start);
  for (let i = from; i < to; i++) {
    if (i > 0) parts.push(comma);
    parts.push(body.bytesOf(body.items[i]));
  }
  if (whole) parts.push(body.end);
  return joinedBytes(parts);
}

/** The parts one after another in one buffer. */
export function joinedBytes(parts: readonly Uint8Array[]): Uint8Array<ArrayBuffer> {
  let size = 0;
  for (const part of parts) size += part.length;
  const bytes = new Uint8Array(size);
  let at = 0;
  for (const part of parts) {
    bytes.set(part, at);
    at += part.length;
  }
  return bytes;
}

/**
 * The body that turns the list call `before` into `after`, and the size of the whole body `after`
 * stands for: the items both share at the start and at the end are left out. Only the lists are
 * compared, item by item: a save at ten thousand snippets makes no array of ten thousand parts.
 */
function patchBody(before: SentList, after: ListBody): { body: Uint8Array<ArrayBuffer>; size: number } {
  const old = before.body.items;
  const now = after.items;
  const shorter = Math.min(old.length, now.length);
  let head = 0;
  let from = before.body.start.length;
  while (head < shorter && old[head] === now[head]) from += itemSize(before.body, head++);
  let tail = 0;
  let to = before.size - before.body.end.length;
  // An item keeps its bytes where it keeps its comma: the first item has none.
  while (tail < shorter - head) {
    const i = old.length - 1 - tail;
    const j = now.length - 1 - tail;
    if (old[i] !== now[j] || (i > 0) !== (j > 0)) break;
    to -= itemSize(before.body, i);
    tail++;
  }
  const line = encoder.encode(`patch ${before.number} ${from} ${to}\n`);
  const body = bodyBytes(after, head, now.length - tail, false, line);
  return { body, size: before.size - (to - from) + (body.length - line.length) };
}

function fetchCall(number: number, body: BodyInit): Promise<string> {
  return fetch(bridgeUrl, {
    method: 'POST',
    body,
    headers: { 'Quillbox-Call': String(number) },
    cache: 'no-store',
  }).then((response) => response.text());
}

function postList(call: Outgoing & { list: ListBody }, whole = false): Promise<Json> {
  const list = call.list;
  const number = ++callNumber;
  let previous = whole ? undefined : sentLists.get(call.op);
  // Another head or tail (another call of the same op) is sent whole.
  if (previous && (previous.body.start !== list.start || previous.body.end !== list.end)) previous = undefined;
  let body: Uint8Array<ArrayBuffer>;
  let size: number;
  if (previous) {
    ({ body, size } = patchBody(previous, list));
  } else {
    body = bodyBytes(list, 0, list.items.length, true);
    size = body.length;
  }
  sentLists.set(call.op, { number, body: list, size });
  const outcome = fetchCall(number, body).then((text) => {
    const again = resendReason(text);
    if (again === undefined) return decode(text);
    // The shell did not have the call this one was a change against: the latest call goes again
    // whole; an older one ends as the latest does.
    if (sentLists.get(call.op)?.number === number) return postList(call, true);
    return latestList.get(call.op) ?? Promise.reject(again);
  });
  latestList.set(call.op, outcome);
  return outcome;
}

/** The shell's reason for asking to have a change sent again whole, or undefined for any other reply. */
function resendReason(text: string): string | undefined {
  if (!text.startsWith('{"resend":')) return undefined;
  try {
    return String(JSON.parse(text).resend);
  } catch {
    return undefined;
  }
}

/** The value a store patch stands for, from the value it was made against; undefined if it does not fit. */
function patched(base: Json, patch: { from: number; to: number; store: { snippets: Json[] } }): Json | undefined {
  const list = (base as { snippets?: unknown } | null)?.snippets;
  const { from, to } = patch;
  const added = patch.store?.snippets;
  if (!Array.isArray(list) || !Array.isArray(added) || !(from >= 0 && from <= to && to <= list.length)) {
    return undefined;
  }
  if (from === to && added.length === 0) return base;
  return { ...(base as object), snippets: [...list.slice(0, from), ...added, ...list.slice(to)] } as Json;
}

function postReusing(call: Outgoing & { whole?: boolean }): Promise<Json> {
  const last = call.whole ? undefined : lastAnswers.get(call.op);
  const number = ++callNumber;
  const base = last?.number ? last : undefined;
  return fetchCall(number, `since ${base?.number ?? 0}\n${call.text()}`).then((text) => {
    let value: Json;
    if (text.startsWith('{"patch":')) {
      const patch = JSON.parse(text).patch;
      const rebuilt = base && patch?.base === base.number ? patched(base.value, patch) : undefined;
      // A change made against another answer than the one kept: ask again for the whole answer.
      if (rebuilt === undefined) {
        if (lastAnswers.get(call.op)?.number === base?.number) lastAnswers.delete(call.op);
        return postReusing({ ...call, whole: true });
      }
      value = rebuilt;
    } else {
      try {
        value = decode(text);
      } catch (error) {
        if (lastAnswers.get(call.op)?.number === base?.number) lastAnswers.delete(call.op);
        throw error;
      }
    }
    // Answers may be read out of order: only a later call's answer replaces the kept one.
    if ((lastAnswers.get(call.op)?.number ?? 0) < number) lastAnswers.set(call.op, { number, value });
    return value;
  });
}

function postThroughScheme(call: Outgoing): Promise<Json> {
  if (call.list) return postList(call as Outgoing & { list: ListBody });
  if (call.reuse) return postReusing(call);
  return fetchCall(++callNumber, call.text()).then(decode);
}

// What carries a call on this page and reads its reply, or nothing outside Quillbox: WebView2's
// string messages where the page finds them, else a POST to the shell on Quillbox's own origin.
function transport(): ((call: Outgoing) => Promise<Json>) | undefined {
  const webview = window.chrome?.webview;
  if (webview) {
    return (call) =>
      postThroughChrome(webview, call.text()).then((text) => (call.reuse ? decodeReusing(call.op, text) : decode(text)));
  }
  if (onOwnOrigin()) return postThroughScheme;
  return undefined;
}

function post<T>(call: Outgoing): Promise<T> {
  const send = transport();
  if (!send) return Promise.reject('bridge: no hay puente con Quillbox');
  let sent: Promise<Json>;
  try {
    sent = send(call);
  } catch (error) {
    return Promise.reject(String(error));
  }
  return sent.then(
    (value) => value as T,
    (error: unknown) => {
      throw error instanceof Error ? error.message : typeof error === 'string' ? error : String(error);
    },
  );
}

/**
 * Runs handler for every event NAME that reaches this page. Resolves with a
 * function that stops listening once the shell has agreed to send it.
 */
export function listen(name: string, handler: Handler): Promise<Stop> {
  if (!receiving) {
    window.addEventListener('quillbox:bridge', receive);
    receiving = true;
  }
  if (window.chrome?.webview) attachChrome(window.chrome.webview);
  let set = handlers.get(name);
  if (!set) {
    handlers.set(name, (set = new Set()));
    // The shell keeps one subscription per page and name: ask for it once.
    subscriptions.set(name, invoke('event.listen', { event: name }));
  }
  set.add(handler);
  const remove = (): boolean => {
    const current = handlers.get(name);
    if (!current?.delete(handler) || current.size > 0) return false;
    handlers.delete(name);
    subscriptions.delete(name);
    return true;
  };
  return (subscriptions.get(name) ?? Promise.resolve(null)).then(
    () => async () => {
      if (remove()) await invoke('event.unlisten', { event: name });
    },
    (error: unknown) => {
      remove();
      throw error;
    },
  );
}

/**
 * Hides the window that hosts this page. `afterFocusLoss` hides it only if it has been neither
 * shown nor focused again since it lost the focus, as the shell last heard.
 */
export function hideWindow(afterFocusLoss = false): Promise<void> {
  return invoke('window.hide', afterFocusLoss ? { after_focus_loss: true } : {}).then(() => undefined);
}

/** Hears this page's own window gain (true) and lose (false) keyboard focus. */
export function onFocusChanged(handler: (focused: boolean) => void): Promise<Stop> {
  return listen('window.focus', (payload) => handler(payload === true));
}

/** Opens an absolute web address in the default browser. */
export function openUrl(url: string): Promise<void> {
  return invoke('opener.open_url', { url }).then(() => undefined);
}
