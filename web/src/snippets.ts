import { invoke, invokeReusing, invokeWithJsonList, joinedBytes } from './bridge';

export interface Snippet {
  id: string;
  abbreviation: string;
  content: string;
  name: string;
  group: string;
  enabled: boolean;
  created: string;
  modified: string;
}

export interface LoadedStore {
  snippets: Snippet[];
  /** Why the store could not be read (the list is then empty), or null. */
  error: string | null;
}

/**
 * The store as the shell holds it; a failed load gives the empty list and its reason. With `reuse`,
 * a store that reads the same as at the last such load gives the same list object as then.
 */
export async function loadStore(reuse = false): Promise<LoadedStore> {
  try {
    type Store = { snippets?: Snippet[] } | null;
    const store = await (reuse ? invokeReusing<Store>('load_snippets') : invoke<Store>('load_snippets'));
    return { snippets: Array.isArray(store?.snippets) ? store.snippets : [], error: null };
  } catch (error) {
    return { snippets: [], error: String(error) };
  }
}

/**
 * The store's list for a view that loads it again and again (quick search, at every focus gain); an
 * unreadable answer counts as empty. A store that has not changed since the last load gives the
 * same list object, so it is neither parsed nor drawn again.
 */
export async function loadSnippets(): Promise<Snippet[]> {
  return (await loadStore(true)).snippets;
}

// EILSEQ: the shell reports a store that is not UTF-8 with this error number.
const notUtf8 = 84;

/**
 * Whether a load failed on what the store file holds (the reader's faults, which carry a line and
 * column, and bytes that are not UTF-8) rather than on its folder or the disk. Only such a file is
 * kept aside as a copy by the next save.
 */
export function isContentFault(error: string): boolean {
  return (
    /en la línea \d+, columna \d+$/.test(error) ||
    error.endsWith(`(os error ${notUtf8})`) ||
    // A FIFO, a socket or a device in the store's place: set aside as it is, never read.
    error.endsWith('un archivo normal')
  );
}

// A surrogate pair, or a surrogate on its own.
const surrogates = /[\uD800-\uDBFF][\uDC00-\uDFFF]|[\uD800-\uDFFF]/g;

/** The text with every lone surrogate replaced by U+FFFD: JSON carries it, but UTF-8 cannot. */
export function wellFormed(text: string): string {
  // The engine's own check costs a fraction of the search below, which a big content would pay per key.
  if ((text as { isWellFormed?: () => boolean }).isWellFormed?.()) return text;
  return text.replace(surrogates, (found) => (found.length === 2 ? found : '\uFFFD'));
}

function wellFormedSnippet(s: Snippet): Snippet {
  let fixed: Snippet | undefined;
  for (const key of Object.keys(s) as (keyof Snippet)[]) {
    const value = s[key];
    if (typeof value !== 'string') continue;
    const good = wellFormed(value);
    if (good !== value) (fixed ??= { ...s })[key] = good as never;
  }
  return fixed ?? s;
}

// The page never changes a snippet object: an edit makes a new one. So what is derived from a
// snippet (what a save sends of it, its lower-cased search fields) can be kept beside it, and a save
// or a search at ten thousand snippets redoes that work only for the one that changed.

/** One snippet as a save sends it: its eight fields in their fixed order, well-formed text. */
function snippetJson(s: Snippet): string {
  const { id, abbreviation, content, name, group, enabled, created, modified } = wellFormedSnippet(s);
  return JSON.stringify({ id, abbreviation, content, name, group, enabled, created, modified });
}

// The blocks of lines a big content was edited in (manager/BigText.tsx), beside the snippet that
// holds it (its content is their text joined by line breaks): a save encodes only the blocks it did
// not encode for the last one. At 60 MiB, escaping and encoding the whole content took 0.4 s a key.
const contentBlocks = new WeakMap<Snippet, readonly string[]>();
// The bytes of each block of the last big content saved, as they stand inside its JSON text.
let lastBlocks: { id: string; bytes: Map<string, Uint8Array> } | undefined;
const encoder = new TextEncoder();
const escapedLineBreak = encoder.encode('\\n');

/** The snippet, marked as holding `blocks` joined by line breaks as its content. */
export function withContentBlocks(s: Snippet, blocks: readonly string[]): Snippet {
  contentBlocks.set(s, blocks);
  return s;
}

/** snippetJson's text as UTF-8 bytes; for a content in blocks, made mostly of the last save's bytes. */
export function snippetBytes(s: Snippet): Uint8Array {
  const blocks = contentBlocks.get(s);
  let length = blocks ? blocks.length - 1 : 0;
  for (const block of blocks ?? []) length += block.length;
  if (!blocks || length !== s.content.length) return encoder.encode(snippetJson(s));
  const { id, abbreviation, name, group, enabled, created, modified } = wellFormedSnippet({ ...s, content: '' });
  const head = encoder.encode(JSON.stringify({ id, abbreviation, content: '' }).slice(0, -2));
  const tail = encoder.encode('",' + JSON.stringify({ name, group, enabled, created, modified }).slice(1));
  const known = lastBlocks?.id === id ? lastBlocks.bytes : undefined;
  const bytes = new Map<string, Uint8Array>();
  const parts: Uint8Array[] = [head];
  blocks.forEach((block, index) => {
    let part = bytes.get(block) ?? known?.get(block);
    part ??= encoder.encode(JSON.stringify(wellFormed(block)).slice(1, -1));
    bytes.set(block, part);
    if (index > 0) parts.push(escapedLineBreak);
    parts.push(part);
  });
  parts.push(tail);
  lastBlocks = { id, bytes };
  return joinedBytes(parts);
}

const storeHead = '{"store":{"snippets":[';
const storeTail = ']}}';

/** A copy the shell kept beside snippets.json of what a save replaced: its file name, and why. */
export interface KeptCopy {
  file: string;
  /** "replaced": a store this window never saw; "invalid": something that did not read. */
  kind: string;
}

/** How a save went: its failure text, or null; and the copy it kept aside, if it kept one. */
export interface SaveAnswer {
  error: string | null;
  kept: KeptCopy | null;
}

function keptCopy(result: unknown): KeptCopy | null {
  if (typeof result !== 'object' || result === null) return null;
  const { kept, kind } = result as { kept?: unknown; kind?: unknown };
  return typeof kept === 'string' && typeof kind === 'string' ? { file: kept, kind } : null;
}

/**
 * Sends the whole list. Resolves once it is saved, or with the failure text, which also goes to the
 * console; never rejects. One bad character must not make every later save fail, so lone
 * surrogates go out as U+FFFD.
 */
export function saveSnippets(snippets: Snippet[]): Promise<SaveAnswer> {
  // The arguments are {"store":{"snippets":[…]}}, each snippet's part kept beside the snippet.
  return invokeWithJsonList('save_snippets', storeHead, snippets, snippetJson, storeTail, snippetBytes).then(
    (result) => ({ error: null, kept: keptCopy(result) }),
    (error: unknown) => {
      console.error('save_snippets', error);
      return { error: String(error), kept: null };
    },
  );
}

// Sending a save is work on the page's own thread, which also draws its frames: the list is
// written out and handed to the web view (the shell then writes it on a thread of its own). Sent at
// once, it would hold back the very frame that shows the keystroke. So saves wait until that frame
// is drawn, then go out in order, one per change. A hidden window draws no frames, hence the
// timer; a page going away sends what is left.
const waiting: { snippets: Snippet[]; send: (saved: Promise<SaveAnswer>) => void }[] = [];
let flushing = false;
const noFrameDelay = 100;
let noFrameTimer: ReturnType<typeof setTimeout> | undefined;
// Which wait for a frame is current: a frame drawn after the timer or the page going away sent its
// saves must not send the next ones early.
let round = 0;
// One channel for all saves: a port that listens stays alive until it is closed, so a channel for
// each save would leave one behind for every keystroke.
const frameDrawn = new MessageChannel();
frameDrawn.port1.onmessage = (event: MessageEvent<number>) => {
  if (event.data === round) flushSaves();
};

/** saveSnippets, once the change the list holds is on screen; resolves like saveSnippets. */
export function saveSnippetsAfterFrame(snippets: Snippet[]): Promise<SaveAnswer> {
  const outcome = new Promise<SaveAnswer>((send) => waiting.push({ snippets, send }));
  if (flushing) return outcome;
  flushing = true;
  const current = round;
  noFrameTimer = setTimeout(flushSaves, noFrameDelay);
  // The callback runs before the frame is drawn; a message posted from it arrives after.
  requestAnimationFrame(() => frameDrawn.port2.postMessage(current));
  return outcome;
}

/** Sends every waiting save now, oldest first. */
export function flushSaves(): void {
  clearTimeout(noFrameTimer);
  round++;
  flushing = false;
  for (const { snippets, send } of waiting.splice(0)) send(saveSnippets(snippets));
}

window.addEventListener('pagehide', flushSaves);

export function newSnippet(): Snippet {
  const now = new Date().toISOString();
  return {
    id: crypto.randomUUID(),
    abbreviation: '',
    content: '',
    name: '',
    group: 'General',
    enabled: true,
    created: now,
    modified: now,
  };
}

function query(text: string): string {
  return text.trim().toLowerCase();
}

// abbreviation, name, group: lower-cased once per snippet object.
const lowered = new WeakMap<Snippet, [string, string, string]>();

function searchFields(s: Snippet): [string, string, string] {
  let fields = lowered.get(s);
  if (fields === undefined) {
    fields = [s.abbreviation.toLowerCase(), s.name.toLowerCase(), s.group.toLowerCase()];
    lowered.set(s, fields);
  }
  return fields;
}

/** Manager search: abbreviation, name or group; accents are not folded. */
export function filterSnippets(snippets: Snippet[], search: string): Snippet[] {
  const q = query(search);
  if (!q) return snippets;
  return snippets.filter((s) => {
    const [abbreviation, name, group] = searchFields(s);
    return abbreviation.includes(q) || name.includes(q) || group.includes(q);
  });
}

export const quickLimit = 8;

/** Quick search: abbreviation or name only, the first eight in store order. */
export function quickResults(snippets: Snippet[], search: string): Snippet[] {
  const q = query(search);
  if (!q) return snippets.slice(0, quickLimit);
  const found: Snippet[] = [];
  for (const s of snippets) {
    const [abbreviation, name] = searchFields(s);
    if (abbreviation.includes(q) || name.includes(q)) {
      found.push(s);
      if (found.length === quickLimit) break;
    }
  }
  return found;
}
