// A stand-in for the native shell's end of the page bridge: it speaks the same
// wire format (JSON text in, {"ok"}/{"err"} text out, "quillbox:bridge" events).
import type { Json } from '../bridge';

export interface Call {
  op: string;
  args: Record<string, Json>;
}

/** Answers one op: return a value to succeed, throw a string to fail. */
export type Answer = (args: Record<string, Json>) => unknown;

export interface FakeHost {
  calls: Call[];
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
  const listening = new Set<string>();
  const defaults: Record<string, Answer> = {
    'event.listen': (args) => void listening.add(String(args.event)),
    'event.unlisten': (args) => void listening.delete(String(args.event)),
    'window.hide': () => null,
  };
  for (const [op, answer] of Object.entries(defaults)) if (!table.has(op)) table.set(op, answer);

  const postMessage = async (text: string): Promise<string> => {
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
  window.webkit = { messageHandlers: { quillbox: { postMessage } } };

  return {
    calls,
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
