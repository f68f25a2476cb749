import { useLayoutEffect, useRef } from 'preact/hooks';

// WebKit lays a text area's text out again, from the caret to its end, on every key: at 4 MiB a
// key costs 0.2 s with the caret at the end and 2.4 s at the start. A big content is edited in
// blocks of lines instead, each laid out on its own, and skipped while off screen.

/** From this many characters on, a content is edited in blocks. */
export const bigTextFrom = 32 * 1024;
/** A content edited in blocks goes back to a text area only once it is this short again. */
export const bigTextUntil = 8 * 1024;
// About this many characters per block, cut at a line's end, and at most about this many blocks: a
// key costs the engine a little for every block there is (at 6,500 blocks, most of a second), and
// within its block about as much as a text area of that size.
const blockSize = 16 * 1024;
const mostBlocks = 400;
// The height a block not laid out yet is taken to have, per line, until it has been drawn once.
const lineGuess = 18;

/** The content's lines in blocks of about blockSize characters; the blocks join with a line break. */
export function splitBlocks(text: string): string[] {
  const size = Math.max(blockSize, Math.ceil(text.length / mostBlocks));
  const blocks: string[] = [];
  let at = 0;
  for (;;) {
    const end = text.indexOf('\n', at + size);
    if (end < 0) break;
    blocks.push(text.slice(at, end));
    at = end + 1;
  }
  blocks.push(text.slice(at));
  return blocks;
}

function isBlock(node: Node): boolean {
  return node.nodeName === 'DIV' || node.nodeName === 'P';
}

/**
 * The text an editable element holds, as the user sees it: block children on lines of their own,
 * a line break element as "\n" unless it only holds an empty line open at a block's end.
 */
export function blockText(element: Node): string {
  let text = '';
  let started = false;
  let afterBlock = false;
  for (let child = element.firstChild; child; child = child.nextSibling) {
    if (isBlock(child)) {
      if (started) text += '\n';
      text += blockText(child);
      started = true;
      afterBlock = true;
      continue;
    }
    if (afterBlock) text += '\n';
    afterBlock = false;
    started = true;
    if (child.nodeType === Node.TEXT_NODE) text += (child as Text).data;
    else if (child.nodeName === 'BR') text += child.nextSibling ? '\n' : '';
    else text += blockText(child);
  }
  return text;
}

function blockElement(text: string): HTMLDivElement {
  const block = document.createElement('div');
  block.className = 'bigtext__block';
  let lines = 1;
  for (let at = text.indexOf('\n'); at >= 0; at = text.indexOf('\n', at + 1)) lines++;
  block.style.setProperty('contain-intrinsic-size', `auto ${lines * lineGuess}px`);
  // An empty block keeps its line open with a line break element, as editing does.
  block.appendChild(text ? document.createTextNode(text) : document.createElement('br'));
  return block;
}

/** Puts the caret `offset` characters into the text, as laid out in blocks. */
function placeCaret(root: HTMLElement, blocks: string[], offset: number): void {
  let index = 0;
  while (index < blocks.length - 1 && offset > blocks[index].length) offset -= blocks[index++].length + 1;
  const block = root.children[index];
  const node = block?.firstChild;
  if (!node) return;
  // Laid out for the moment the caret goes in: the engine moves a caret put into a block it skipped
  // to that block's start. Once the caret is in, the block counts as in use and stays laid out.
  (block as HTMLElement).style.setProperty('content-visibility', 'visible');
  const range = document.createRange();
  range.setStart(node, node.nodeType === Node.TEXT_NODE ? Math.min(offset, (node as Text).length) : 0);
  range.collapse(true);
  const selection = window.getSelection();
  selection?.removeAllRanges();
  selection?.addRange(range);
  block.scrollIntoView?.({ block: 'nearest' });
  (block as HTMLElement).style.removeProperty('content-visibility');
}

/** How many characters of the text come before the caret, or null when the caret is not inside. */
export function caretOffset(root: HTMLElement): number | null {
  const selection = window.getSelection();
  if (!selection?.rangeCount || !root.contains(selection.anchorNode)) return null;
  const range = document.createRange();
  range.setStart(root, 0);
  range.setEnd(selection.anchorNode!, selection.anchorOffset);
  const before = document.createElement('div');
  before.appendChild(range.cloneContents());
  // The copy of the caret's own block comes out as a block: its text is on the same line.
  return blockText(before).length;
}

// The first and the last place in the editor's text.
function edge(root: HTMLElement, end: boolean): [Node, number] {
  let node: Node = root;
  while (node.lastChild && end) node = node.lastChild;
  while (node.firstChild && !end) node = node.firstChild;
  const text = node.nodeType === Node.TEXT_NODE;
  if (text) return [node, end ? (node as Text).length : 0];
  return [node.parentNode ?? root, end ? (node.parentNode ?? root).childNodes.length : 0];
}

/**
 * Ctrl+A, Ctrl+Home and Ctrl+End (with Shift, extending) as the engine would do them, for blocks it
 * has not laid out: it stops at the first block that is off screen.
 */
function moveToEdge(root: HTMLElement, event: KeyboardEvent): boolean {
  if (!(event.ctrlKey || event.metaKey) || event.altKey) return false;
  const key = event.key.toLowerCase();
  const selection = window.getSelection();
  if (!selection) return false;
  if (key === 'a' && !event.shiftKey) {
    selection.setBaseAndExtent(...edge(root, false), ...edge(root, true));
    return true;
  }
  if (key !== 'home' && key !== 'end') return false;
  const [node, offset] = edge(root, key === 'end');
  if (event.shiftKey && selection.anchorNode) selection.setBaseAndExtent(selection.anchorNode, selection.anchorOffset, node, offset);
  else selection.setBaseAndExtent(node, offset, node, offset);
  (node.nodeType === Node.TEXT_NODE ? node.parentElement : (node as Element))?.scrollIntoView?.({ block: 'nearest' });
  return true;
}

function blockOf(root: HTMLElement, node: Node): Node | null {
  while (node.parentNode && node.parentNode !== root) node = node.parentNode;
  return node.parentNode === root ? node : null;
}

/**
 * Deletes a selection that spans blocks, joining the lines on either side of it. The engine does
 * not delete into a block it has not laid out (it stops at that block's start), and laying out
 * every block a selection spans would cost the seconds the blocks are there to save.
 */
function deleteAcrossBlocks(root: HTMLElement, insert: string): boolean {
  const selection = window.getSelection();
  if (!selection?.rangeCount || selection.isCollapsed) return false;
  const range = selection.getRangeAt(0);
  const first = blockOf(root, range.startContainer);
  const last = blockOf(root, range.endContainer);
  if (!first || !last || first === last) return false;
  // Where the selection starts stays in the document; the range itself moves past its block.
  const caret: [Node, number] = [range.startContainer, range.startOffset];
  range.deleteContents();
  if (last.parentNode === root && first.parentNode === root) {
    // The line the selection ended in goes on after the one it started in.
    while (last.firstChild) first.appendChild(last.firstChild);
    last.parentNode.removeChild(last);
  }
  let [node, offset] = caret;
  if (insert) {
    if (node.nodeType !== Node.TEXT_NODE) {
      const text = document.createTextNode('');
      node.insertBefore(text, node.childNodes[offset] ?? null);
      [node, offset] = [text, 0];
    }
    (node as Text).insertData(offset, insert);
    offset += insert.length;
  }
  if (first.parentNode === root && !first.firstChild) first.appendChild(document.createElement('br'));
  selection.collapse(node, offset);
  return true;
}

interface BigTextProps {
  label: string;
  value: string;
  /** The text, the editor, and the text's blocks (joined by line breaks, they are the text). */
  onInput: (text: string, editor: HTMLElement, blocks: readonly string[]) => void;
  /** Where the caret goes when the editor appears with the focus, in characters. */
  focusAt?: number;
}

/**
 * An editable text for a big content. Only the blocks an edit touched are read again; anything
 * that reshapes the blocks (a line break at a block's end, a deletion across blocks) reads the
 * whole text.
 */
export function BigText({ label, value, onInput, focusAt }: BigTextProps) {
  const root = useRef<HTMLDivElement>(null);
  // The text the blocks hold, block by block, and the whole as last shown or read.
  const blocks = useRef<string[]>([]);
  const shown = useRef<string | null>(null);
  const observer = useRef<MutationObserver | null>(null);
  // Changes the observer was handed before the input event came (at a microtask checkpoint).
  const pending = useRef<MutationRecord[]>([]);
  const mounted = useRef(false);

  useLayoutEffect(() => {
    const element = root.current!;
    observer.current = new MutationObserver((records) => pending.current.push(...records));
    observer.current.observe(element, { characterData: true, childList: true, subtree: true });
    // The engine drops an edit whose document changed under it, so what was typed or pasted over
    // such a selection is put in here too.
    const beforeInput = (event: Event) => {
      const input = event as InputEvent;
      const kind = input.inputType ?? '';
      if (!kind.startsWith('delete') && !kind.startsWith('insert')) return;
      const lineBreak = kind === 'insertParagraph' || kind === 'insertLineBreak';
      const text = lineBreak ? '\n' : (input.data ?? input.dataTransfer?.getData('text/plain') ?? '');
      if (!deleteAcrossBlocks(element, kind.startsWith('delete') ? '' : text)) return;
      event.preventDefault();
      readNow.current();
    };
    element.addEventListener('beforeinput', beforeInput);
    return () => {
      observer.current?.disconnect();
      element.removeEventListener('beforeinput', beforeInput);
    };
  }, []);

  useLayoutEffect(() => {
    const element = root.current!;
    if (value === shown.current) return;
    shown.current = value;
    blocks.current = splitBlocks(value);
    element.replaceChildren(...blocks.current.map(blockElement));
    observer.current?.takeRecords();
    pending.current = [];
    // Only when it takes over from a text area that had the focus, not when another snippet shows.
    if (!mounted.current && focusAt !== undefined) {
      element.focus();
      placeCaret(element, blocks.current, focusAt);
    }
    mounted.current = true;
  }, [value]);

  const read = () => {
    const element = root.current!;
    const records = pending.current.concat(observer.current?.takeRecords() ?? []);
    pending.current = [];
    const children = element.children;
    let reshaped = children.length !== blocks.current.length;
    const touched = new Set<Node>();
    for (const record of records) {
      if (reshaped) break;
      let node: Node | null = record.target;
      while (node && node.parentNode !== element) node = node.parentNode;
      if (!node || !isBlock(node)) reshaped = true;
      else touched.add(node);
    }
    if (reshaped) {
      const text = blockText(element);
      blocks.current = Array.from(children, (child) => blockText(child));
      // Text straight in the editor (when it was emptied) is not in a block: the blocks no longer say it.
      if (blocks.current.join('\n') !== text) blocks.current = [text];
      shown.current = text;
    } else {
      for (const node of touched) {
        const index = Array.prototype.indexOf.call(children, node);
        blocks.current[index] = blockText(node);
      }
      shown.current = blocks.current.join('\n');
    }
    onInput(shown.current, element, blocks.current.slice());
  };
  const readNow = useRef(read);
  readNow.current = read;

  return (
    <div
      ref={root}
      class="field__textarea bigtext"
      role="textbox"
      aria-multiline="true"
      aria-label={label}
      contentEditable="plaintext-only"
      spellcheck={false}
      onInput={read}
      onKeyDown={(event) => {
        if (moveToEdge(root.current!, event)) event.preventDefault();
      }}
    />
  );
}
