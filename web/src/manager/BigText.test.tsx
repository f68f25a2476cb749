import { fireEvent, render, screen, waitFor } from '@testing-library/preact';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { flushSaves, type Snippet } from '../snippets';
import { installFakeHost, type FakeHost } from '../test/fakeHost';
import { fakeSidebarLayout } from '../test/layout';
import { snippet } from '../test/snippets';
import { bigTextFrom, bigTextUntil, blockText, caretOffset, splitBlocks } from './BigText';
import { Manager } from './Manager';

const line = 'pedido 4411 enviado a la dirección de facturación · ñandú\n';
const big = line.repeat(Math.ceil((3 * bigTextFrom) / line.length));

function html(markup: string): HTMLElement {
  const root = document.createElement('div');
  root.innerHTML = markup;
  return root;
}

beforeEach(() => {
  fakeSidebarLayout();
});
afterEach(() => flushSaves());

describe('blocks of a big content', () => {
  it.each([
    ['empty', ''],
    ['one line', 'hola'],
    ['a line break at the end', 'hola\n'],
    ['only line breaks', '\n\n\n'],
    ['many lines', big],
    ['one long line', 'x'.repeat(3 * bigTextFrom)],
    ['a long line after short ones', 'a\nb\n' + 'x'.repeat(3 * bigTextFrom) + '\nc'],
  ])('reads back what it was split into: %s', (_, text) => {
    const blocks = splitBlocks(text);
    const root = html(blocks.map((b) => `<div>${b ? '' : '<br>'}</div>`).join(''));
    blocks.forEach((b, i) => b && root.children[i].appendChild(document.createTextNode(b)));
    expect(blockText(root)).toBe(text);
    // Blocks break only at a line's end.
    expect(blocks.length > 1).toBe(text === big || text.includes('\nc'));
  });

  it.each([
    ['a line broken into two blocks', '<div>ab</div><div>cd</div>', 'ab\ncd'],
    ['an empty line held open', '<div>ab</div><div><br></div><div>cd</div>', 'ab\n\ncd'],
    ['a line break element inside a block', '<div>ab<br>cd</div>', 'ab\ncd'],
    ['a line break element that only holds a line open', '<div>ab<br></div>', 'ab'],
    ['text straight in the editor', 'ab<div>cd</div>', 'ab\ncd'],
    ['text after a block', '<div>ab</div>cd', 'ab\ncd'],
    ['a block inside a block', '<div>ab<div>cd</div></div>', 'ab\ncd'],
    ['inline markup', '<div>a<span>b</span>c</div>', 'abc'],
  ])('reads an edited editor as the user sees it: %s', (_, markup, text) => {
    expect(blockText(html(markup))).toBe(text);
  });

  it('counts the characters before the caret across blocks', () => {
    const root = html('<div>ab</div><div>cdef</div>');
    document.body.appendChild(root);
    const range = document.createRange();
    range.setStart(root.children[1].firstChild!, 2);
    getSelection()!.removeAllRanges();
    getSelection()!.addRange(range);
    expect(caretOffset(root)).toBe('ab\ncd'.length);
    getSelection()!.removeAllRanges();
    expect(caretOffset(root)).toBeNull();
    root.remove();
  });
});

async function managerWith(snippets: Snippet[]): Promise<FakeHost> {
  const host = installFakeHost({ load_snippets: () => ({ snippets }), save_snippets: () => null });
  render(<Manager />);
  await screen.findByText(snippets.length === 1 ? '1 snippet' : `${snippets.length} snippets`);
  return host;
}

function lastSavedContent(host: FakeHost): string | undefined {
  const saves = host.callsOf('save_snippets');
  return (saves.at(-1)?.args.store as unknown as { snippets: Snippet[] } | undefined)?.snippets[0].content;
}

describe('the manager with a big content', () => {
  const log = snippet({ id: 'log', name: 'Registro', content: big });

  it('edits it in blocks and saves what a block now holds, the rest unchanged', async () => {
    const host = await managerWith([log]);
    fireEvent.click(screen.getByText('Registro', { selector: '.list__name' }));
    const editor = screen.getByRole('textbox', { name: 'Contenido' });
    expect(editor.tagName).toBe('DIV');
    expect(blockText(editor)).toBe(big);
    // A key in the second block, as editing changes it.
    const text = editor.children[1].firstChild as Text;
    text.insertData(0, 'X');
    fireEvent.input(editor);
    flushSaves();
    await waitFor(() => expect(host.callsOf('save_snippets')).toHaveLength(1));
    const at = splitBlocks(big)[0].length + 1;
    expect(lastSavedContent(host)).toBe(big.slice(0, at) + 'X' + big.slice(at));
    // A change that reshapes the blocks (two joined into one) is read whole.
    editor.children[0].append(...editor.children[1].childNodes);
    editor.children[1].remove();
    fireEvent.input(editor);
    flushSaves();
    await waitFor(() => expect(host.callsOf('save_snippets')).toHaveLength(2));
    expect(lastSavedContent(host)).toBe(big.slice(0, at - 1) + 'X' + big.slice(at));
  });

  it('hands over between the text area and the blocks with the focus and the caret where they were', async () => {
    const short = snippet({ id: 'note', name: 'Nota', content: 'hola' });
    await managerWith([short]);
    fireEvent.click(screen.getByText('Nota', { selector: '.list__name' }));
    const area = screen.getByRole('textbox', { name: 'Contenido' }) as HTMLTextAreaElement;
    expect(area.tagName).toBe('TEXTAREA');
    area.focus();
    // A paste that makes the content big, the caret after it.
    area.value = 'hola' + big;
    area.setSelectionRange(4 + big.length, 4 + big.length);
    fireEvent.input(area);
    const editor = await screen.findByRole('textbox', { name: 'Contenido' });
    expect(editor.tagName).toBe('DIV');
    expect(document.activeElement).toBe(editor);
    expect(caretOffset(editor)).toBe(4 + big.length);
    // Shorter, but not short enough to go back: no editor changes under a user who deletes a little.
    const blocks = editor.children;
    blocks[0].firstChild!.textContent = 'hola';
    for (const extra of [...blocks].slice(1)) extra.remove();
    (blocks[0].firstChild as Text).appendData('x'.repeat(bigTextUntil));
    fireEvent.input(editor);
    expect(screen.getByRole('textbox', { name: 'Contenido' })).toBe(editor);
    // Short again: the text area comes back, focused, the caret where it was.
    (blocks[0].firstChild as Text).data = 'hola';
    const range = document.createRange();
    range.setStart(blocks[0].firstChild!, 2);
    getSelection()!.removeAllRanges();
    getSelection()!.addRange(range);
    fireEvent.input(editor);
    const back = (await screen.findByRole('textbox', { name: 'Contenido' })) as HTMLTextAreaElement;
    expect(back.tagName).toBe('TEXTAREA');
    expect(back.value).toBe('hola');
    expect(document.activeElement).toBe(back);
    expect(back.selectionStart).toBe(2);
  });

  it('selects all of it and goes to either end with the keys, blocks off screen included', async () => {
    await managerWith([log]);
    fireEvent.click(screen.getByText('Registro', { selector: '.list__name' }));
    const editor = screen.getByRole('textbox', { name: 'Contenido' });
    editor.focus();
    fireEvent.keyDown(editor, { key: 'a', ctrlKey: true });
    expect(getSelection()!.toString()).toBe(splitBlocks(big).join(''));
    expect(caretOffset(editor)).toBe(0);
    fireEvent.keyDown(editor, { key: 'End', ctrlKey: true });
    expect(getSelection()!.isCollapsed).toBe(true);
    expect(caretOffset(editor)).toBe(big.length);
    fireEvent.keyDown(editor, { key: 'Home', ctrlKey: true, shiftKey: true });
    expect(getSelection()!.toString().length).toBe(splitBlocks(big).join('').length);
    // Other keys are the engine's.
    expect(fireEvent.keyDown(editor, { key: 'a', ctrlKey: true, altKey: true })).toBe(true);
  });

  it('deletes a selection across blocks itself, joining the lines on either side', async () => {
    const host = await managerWith([log]);
    fireEvent.click(screen.getByText('Registro', { selector: '.list__name' }));
    const editor = screen.getByRole('textbox', { name: 'Contenido' });
    const blocks = splitBlocks(big);
    expect(blocks.length).toBeGreaterThan(3);
    editor.focus();
    getSelection()!.setBaseAndExtent(editor.children[0].firstChild!, 3, editor.children[2].firstChild!, 5);
    const event = new InputEvent('beforeinput', { inputType: 'deleteContentBackward', bubbles: true, cancelable: true });
    expect(editor.dispatchEvent(event)).toBe(false);
    flushSaves();
    await waitFor(() => expect(host.callsOf('save_snippets')).toHaveLength(1));
    const end = blocks[0].length + blocks[1].length + 2 + 5;
    expect(lastSavedContent(host)).toBe(big.slice(0, 3) + big.slice(end));
    expect(caretOffset(editor)).toBe(3);
    // Typing over such a selection: the engine would drop the key after such a change, so it goes in here.
    const before = blockText(editor);
    const firstLine = editor.children[0].textContent!.length;
    getSelection()!.setBaseAndExtent(editor.children[0].firstChild!, 0, editor.children[1].firstChild!, 1);
    const typed = new InputEvent('beforeinput', { inputType: 'insertText', data: 'q', bubbles: true, cancelable: true });
    expect(editor.dispatchEvent(typed)).toBe(false);
    expect(blockText(editor)).toBe('q' + before.slice(firstLine + 2));
    expect(caretOffset(editor)).toBe(1);
    flushSaves();
    await waitFor(() => expect(lastSavedContent(host)).toBe('q' + before.slice(firstLine + 2)));
  });

  it('shows another snippet in the blocks without taking the focus', async () => {
    const other = snippet({ id: 'other', name: 'Otro', content: 'z' + big });
    await managerWith([log, other]);
    fireEvent.click(screen.getByText('Registro', { selector: '.list__name' }));
    fireEvent.click(screen.getByText('Otro', { selector: '.list__name' }));
    const editor = screen.getByRole('textbox', { name: 'Contenido' });
    expect(blockText(editor)).toBe('z' + big);
    expect(document.activeElement).not.toBe(editor);
  });
});
