// A stand-in for the native shell's end of the page bridge: it speaks the same wire format (JSON
// text in, {"ok"}/{"err"} text out, "quillbox:bridge" events), carried as WebView2 carries it.
// (The WebKit transport, a numbered POST, has its own tests: bridge.scheme.test.ts.)
import type { Json } from '../bridge';

export interface Call {
  op: string;
  args: Record<string, Json>;
}

/** Answers one op: return a value to succeed, throw a string to fail. */
export type Answer = (args: Record<string, Json>) => unknown;

export interface FakeHost {
  calls: Call[];
  /** The texts of the calls as the page wrote them, in the order posted. */
  texts: string[];
  /** Calls of one op, in the order they were posted. */
  callsOf(op: string): Call[];
  answer(op: string, answer: Answer): void;
  /** Delivers an event the way the shell does, only if the page listens for it. */
  emit(event: string, payload: Json): boolean;
  listening: Set<string>;
}

export function installFakeHost(answers: Record<string, Answer> = {}): FakeHost {
  const table = new Map<string, Answer>(Object.entries(answers));
  const calls: Call[] = [];
  const texts: string[] = [];
  const listening = new Set<string>();
  const defaults: Record<string, Answer> = {
    'event.listen': (args) => void listening.add(String(args.event)),
    'event.unlisten': (args) => void listening.delete(String(args.event)),
    'window.hide': () => null,
  };
  for (const [op, answer] of Object.entries(defaults)) if (!table.has(op)) table.set(op, answer);

  const answer = async (text: string): Promise<string> => {
    texts.push(text);
    const call = JSON.parse(text) as Call;
    calls.push(call);
    const handler = table.get(call.op);
    if (!handler) return JSON.stringify({ err: `command ${call.op} not found` });
    try {
      return JSON.stringify({ ok: (await handler(call.args)) ?? null });
    } catch (error) {
      return JSON.stringify({ err: String(error) });
    }
  };
  installChromeHost(answer);

  return {
    calls,
    texts,
    listening,
    callsOf: (op) => calls.filter((c) => c.op === op),
    answer: (op, answer) => void table.set(op, answer),
    emit: (event, payload) => {
      if (!listening.has(event)) return false;
      window.dispatchEvent(new CustomEvent('quillbox:bridge', { detail: JSON.stringify({ event, payload }) }));
      return true;
    },
  };
}

type Listener = (event: { data: unknown }) => void;

/**
 * A WebView2 host whose every call (its text without the envelope's id) is answered by `answer`:
 * the reply text goes back with the call's id, a value that is no text goes back as it is.
 * Returns the texts posted, in order.
 */
export function installChromeHost(answer: (text: string) => Promise<unknown>): string[] {
  const posted: string[] = [];
  const listeners: Listener[] = [];
  const deliver = (data: unknown) => listeners.forEach((listener) => listener({ data }));
  window.chrome = {
    webview: {
      postMessage: (enveloped: string) => {
        const head = /^\{"id":(\d+),/.exec(enveloped);
        if (!head) throw new Error(`no id: ${enveloped}`);
        const text = `{${enveloped.slice(head[0].length)}`;
        posted.push(text);
        void answer(text).then((reply) =>
          deliver(typeof reply === 'string' ? `{"id":${head[1]},"reply":${reply}}` : reply),
        );
      },
      addEventListener: (_type: 'message', listener: Listener) => void listeners.push(listener),
    },
  };
  return posted;
}

/** A promise with its settle functions, for answers that arrive when a test says so. */
export function deferred<T>() {
  let resolve!: (value: T) => void;
  let reject!: (reason: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}
