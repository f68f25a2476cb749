import { describe, expect, it } from 'vitest';
import {
  filterSnippets,
  quickResults,
  saveSnippets,
  snippetBytes,
  wellFormed,
  withContentBlocks,
  type Snippet,
} from './snippets';
import { installFakeHost } from './test/fakeHost';
import { snippet } from './test/snippets';

// The store's own key order, as the shell sends snippets.
const ordered = ({ id, abbreviation, content, name, group, enabled, created, modified }: Snippet): Snippet => ({
  id,
  abbreviation,
  content,
  name,
  group,
  enabled,
  created,
  modified,
});

// What a save sends: the whole store as JSON.stringify writes it.
async function sentArgs(snippets: Snippet[]): Promise<string> {
  const host = installFakeHost({ save_snippets: () => null });
  await expect(saveSnippets(snippets)).resolves.toEqual({ error: null, kept: null });
  const text = host.texts.at(-1) ?? '';
  const head = '{"op":"save_snippets","args":';
  expect(text.startsWith(head) && text.endsWith('}')).toBe(true);
  return text.slice(head.length, -1);
}

describe('saveSnippets', () => {
  it('sends what JSON.stringify of the whole store writes, also after one snippet is replaced', async () => {
    const list = [
      snippet({ id: 'a', name: 'Comillas "y" \\barras\\', content: 'dos\nlíneas\t€ 😀 \u0001' }),
      snippet({ id: 'b', name: 'Ñandú', enabled: false }),
      snippet({ id: 'c', content: 'suelto \ud800 medio' }),
    ].map(ordered);
    // A lone surrogate goes out as U+FFFD.
    const sent = [list[0], list[1], { ...list[2], content: 'suelto \ufffd medio' }];
    expect(await sentArgs(list)).toBe(JSON.stringify({ store: { snippets: sent } }));
    const edited = [list[0], { ...list[1], name: 'Ñandú gris' }, list[2]];
    expect(await sentArgs(edited)).toBe(JSON.stringify({ store: { snippets: [sent[0], edited[1], sent[2]] } }));
    expect(await sentArgs([])).toBe('{"store":{"snippets":[]}}');
  });

  it('sends the eight fields in their fixed order and nothing else a loaded object carries', async () => {
    const loaded = { extra: 1, ...snippet({ id: 'x' }) } as Snippet;
    const [sent] = JSON.parse(await sentArgs([loaded])).store.snippets;
    expect(Object.keys(sent)).toEqual(['id', 'abbreviation', 'content', 'name', 'group', 'enabled', 'created', 'modified']);
  });
});

describe('the bytes of a content saved in blocks', () => {
  // What a save sends of one snippet, however it was made: its part of the whole list's text.
  const expected = ({ id, abbreviation, content, name, group, enabled, created, modified }: Snippet) =>
    new TextEncoder().encode(
      JSON.stringify({ id, abbreviation, content: wellFormed(content), name, group, enabled, created, modified }),
    );
  const decoded = (bytes: Uint8Array) => new TextDecoder().decode(bytes);

  it.each([
    ['plain lines', ['uno', 'dos', 'tres']],
    ['text JSON escapes', ['comillas " y \\ barra', 'tab\t y \u0001 control', '']],
    ['not ASCII', ['ñandú · café', '日本語', '😀 emoji']],
    ['a lone surrogate, sent as U+FFFD', ['antes \uD800 después', 'x']],
    ['empty lines only', ['', '', '']],
  ])('are those of the whole text, edit after edit: %s', (_, blocks) => {
    const base = snippet({ id: 'big', name: 'Nombre "citado"', content: blocks.join('\n') });
    const first = withContentBlocks({ ...base }, blocks);
    expect(decoded(snippetBytes(first))).toBe(decoded(expected(first)));
    // The next key changes one block; the others' bytes are the last save's.
    const edited = [...blocks];
    edited[edited.length - 1] += 'k';
    const second = withContentBlocks({ ...base, content: edited.join('\n'), modified: 'm2' }, edited);
    expect(decoded(snippetBytes(second))).toBe(decoded(expected(second)));
  });

  it('are made from the text alone when the blocks do not add up to it', () => {
    const s = withContentBlocks(snippet({ id: 'x', content: 'uno\ndos' }), ['uno', 'otro']);
    expect(decoded(snippetBytes(s))).toBe(decoded(expected(s)));
  });
});

describe('search over a replaced snippet', () => {
  it('matches the new text, not what the old object held', () => {
    const old = snippet({ id: 'a', abbreviation: ';viejo', name: 'Viejo' });
    expect(filterSnippets([old], 'viejo')).toEqual([old]);
    expect(quickResults([old], 'viejo')).toEqual([old]);
    const renamed = { ...old, abbreviation: ';nuevo', name: 'Nuevo' };
    expect(filterSnippets([renamed], 'viejo')).toEqual([]);
    expect(quickResults([renamed], 'NUEVO')).toEqual([renamed]);
  });
});
