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
  lastAnswers.set(op, { text: text as string, value });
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
  return post<T>(plain(text));
}

// A call as it goes out: its text, and, for a transport that sends bytes, a cheaper road to them.
interface Outgoing {
  text: () => string;
  bytes?: () => Uint8Array<ArrayBuffer>;
}

const plain = (text: string): Outgoing => ({ text: () => text });

// The last answer of each op asked for with invokeReusing: its text and the value parsed from it.
const lastAnswers = new Map<string, { text: string; value: Json }>();

/**
 * Like invoke without arguments, for a call that is often answered with the same text as last
 * time: that answer gives the very value it gave last time, so the page parses nothing and holds
 * no second copy (and a view that keeps the value sees no change). Callers must not change it.
 */
export function invokeReusing<T = Json>(op: string): Promise<T> {
  return post<T>(plain(JSON.stringify({ op, args: {} })), op);
}

/**
 * Like invoke, with the arguments object already written as JSON text by the caller: a caller
 * that sends large, mostly unchanged data can reuse the text of the unchanged parts.
 */
export function invokeWithJsonArgs<T = Json>(op: string, argsJson: string): Promise<T> {
  return post<T>(plain(`{"op":${JSON.stringify(op)},"args":${argsJson}}`));
}

// What each list item was sent as, kept beside the item: its JSON text, or on a transport that sends
// bytes, their UTF-8 bytes.
const itemText = new WeakMap<object, string>();
const itemBytes = new WeakMap<object, Uint8Array>();
const encoder = new TextEncoder();

function cached<T extends object, V>(cache: WeakMap<object, V>, item: T, make: (item: T) => V): V {
  let value = cache.get(item);
  if (value === undefined) {
    value = make(item);
    cache.set(item, value);
  }
  return value;
}

/**
 * Like invokeWithJsonArgs, with the arguments object written as `head`, the JSON texts of `items`
 * joined by commas, and `tail`. Each item's text (or, where the transport sends bytes, its UTF-8
 * bytes) is made once and kept beside the item, so a call that sends a long list of mostly the same
 * items encodes only the new ones. An item must never change: a changed item is a new object.
 */
export function invokeWithJsonList<T extends object, R = Json>(
  op: string,
  head: string,
  items: T[],
  itemJson: (item: T) => string,
  tail: string,
): Promise<R> {
  const start = `{"op":${JSON.stringify(op)},"args":${head}`;
  const end = `${tail}}`;
  return post<R>({
    text: () => start + items.map((item) => cached(itemText, item, itemJson)).join(',') + end,
    bytes: () => {
      const first = encoder.encode(start);
      const last = encoder.encode(end);
      const parts = items.map((item) => cached(itemBytes, item, (i) => encoder.encode(itemJson(i))));
      let size = first.length + last.length + Math.max(0, parts.length - 1);
      for (const part of parts) size += part.length;
      const body = new Uint8Array(size);
      body.set(first);
      let at = first.length;
      parts.forEach((part, index) => {
        if (index > 0) body[at++] = 0x2c; // ','
        body.set(part, at);
        at += part.length;
      });
      body.set(last, at);
      return body;
    },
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

function postThroughChrome(webview: ChromeWebView, text: string): Promise<unknown> {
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
// script messages carry large texts slowly (at ten thousand snippets, every save and every load of
// the store cost a tenth of a second there), a request body does not. Each call carries its number
// among this page's calls, so the shell serves them in the order they were made.
const bridgeUrl = '/bridge';
let callNumber = 0;

function postThroughScheme(call: Outgoing): Promise<string> {
  // Bytes when the call has a cheaper road to them: a string body is encoded whole at every call.
  const body = call.bytes ? call.bytes() : call.text();
  const number = ++callNumber;
  return fetch(bridgeUrl, {
    method: 'POST',
    body,
    headers: { 'Quillbox-Call': String(number) },
    cache: 'no-store',
  }).then((response) => response.text());
}

// What carries a call on this page, or nothing outside Quillbox.
function transport(): ((call: Outgoing) => Promise<unknown>) | undefined {
  const webkit = window.webkit?.messageHandlers?.quillbox;
  // The shell serves the bridge only on its own origin; a page seen elsewhere posts messages.
  if (webkit && onOwnOrigin()) return postThroughScheme;
  if (webkit) return (call) => webkit.postMessage(call.text());
  const webview = window.chrome?.webview;
  if (webview) return (call) => postThroughChrome(webview, call.text());
  return undefined;
}

function post<T>(call: Outgoing, reuseFor?: string): Promise<T> {
  const send = transport();
  if (!send) return Promise.reject('bridge: no hay puente con Quillbox');
  let sent: Promise<unknown>;
  try {
    sent = send(call);
  } catch (error) {
    return Promise.reject(String(error));
  }
  return Promise.resolve(sent).then(
    (text) => (reuseFor === undefined ? decode(text) : decodeReusing(reuseFor, text)) as T,
    (error: unknown) => {
      throw error instanceof Error ? error.message : String(error);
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
