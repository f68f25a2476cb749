import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { act, fireEvent, render, screen, waitFor } from '@testing-library/preact';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { flushSaves, type Snippet } from '../snippets';
import { deferred, installFakeHost, type Answer, type FakeHost } from '../test/fakeHost';
import { snippet } from '../test/snippets';
import { fakeSidebarLayout, type SidebarLayout } from '../test/layout';
import { Manager } from './Manager';
import { fullListLimit, rowHeight, scrollRowIntoView } from './RowList';

const email = snippet({ id: 'a', abbreviation: ';email', name: 'Correo', group: 'General', content: 'yo@x.es' });
const address = snippet({ id: 'b', abbreviation: ';dir', name: 'Dirección', group: 'Personal' });
const blank = snippet({ id: 'c', group: 'Trabajo' });

// The largest list drawn in full, for the test under way; undefined is the one the page uses.
let listLimit: number | undefined;

async function renderManager(snippets: Snippet[] | Answer, answers: Record<string, Answer> = {}) {
  const host = installFakeHost({
    load_snippets: typeof snippets === 'function' ? snippets : () => ({ snippets }),
    save_snippets: () => null,
    ...answers,
  });
  const view = render(<Manager listLimit={listLimit} />);
  await waitFor(() => expect(host.listening.has('quillbox://show-about')).toBe(true));
  await screen.findByText(/^\d+ snippets?$/);
  await waitFor(() => expect(host.callsOf('load_snippets')).toHaveLength(1));
  return { host, ...view };
}

function saved(host: FakeHost): Snippet[][] {
  return host.callsOf('save_snippets').map((c) => (c.args.store as unknown as { snippets: Snippet[] }).snippets);
}

/** The saves once `count` have gone out: each waits for the frame that shows its change. */
async function savesSent(host: FakeHost, count: number): Promise<Snippet[][]> {
  await waitFor(() => expect(host.callsOf('save_snippets')).toHaveLength(count));
  return saved(host);
}

const listNames = (container: Element) =>
  [...container.querySelectorAll('.list__name')].map((e) => e.textContent);
const title = (container: Element) => container.querySelector('.editor__title')?.textContent;
const field = (label: string) =>
  screen.getByText(label, { selector: '.field__label' }).nextElementSibling as HTMLInputElement;
const search = () => screen.getByPlaceholderText('Buscar abreviatura, nombre o grupo…');
const select = (name: string) => fireEvent.click(screen.getByText(name, { selector: '.list__name' }));

let layout: SidebarLayout;

beforeEach(() => {
  layout = fakeSidebarLayout();
  listLimit = undefined;
});

afterEach(() => {
  vi.useRealTimers();
  // Saves still waiting for a frame belong to the test that made them.
  flushSaves();
});

// Every behaviour holds whether the list is drawn in full or only near the view.
describe.each([
  ['drawn in full', undefined],
  ['drawn as a window', 0],
])('with the list %s', (_, limit) => {
  beforeEach(() => {
    listLimit = limit;
  });

  describe('loading', () => {
    it('lists the store in order with its fallbacks and counts it in the footer', async () => {
      const { container } = await renderManager([email, address, blank]);
      const rows = [...container.querySelectorAll('.list__item')].map((row) =>
        [...row.children].map((span) => [span.className, span.textContent]),
      );
      expect(rows).toEqual([
        [['list__abbr', ';email'], ['list__name', 'Correo'], ['list__group', 'General']],
        [['list__abbr', ';dir'], ['list__name', 'Dirección'], ['list__group', 'Personal']],
        [['list__abbr', '—'], ['list__name', 'Sin nombre'], ['list__group', 'Trabajo']],
      ]);
      expect(container.querySelector('footer > span')?.textContent).toBe('3 snippets');
      expect(screen.getByText('Selecciona un snippet o crea uno nuevo para empezar.').style.marginTop).toBe('60px');
      // The group as written: its style shows it in capitals, which a screen reader would spell out.
      expect(screen.getAllByRole('option').map((row) => row.getAttribute('aria-label'))).toEqual([
        ';email Correo General',
        ';dir Dirección Personal',
        '— Sin nombre Trabajo',
      ]);
    });

    it('shows an empty group as empty and counts one snippet in the singular', async () => {
      const { container } = await renderManager([snippet({ id: 'x', group: '' })]);
      expect(container.querySelector('.list__group')?.textContent).toBe('');
      expect(container.querySelector('footer > span')?.textContent).toBe('1 snippet');
    });

    it.each<[string, Answer]>([
      ['a failed load', () => {
        throw 'no se pudo localizar APPDATA';
      }],
      ['a result without snippets', () => ({})],
      ['a null result', () => null],
    ])('shows the empty store after %s', async (_, answer) => {
      const { container } = await renderManager(answer);
      expect(container.querySelector('.sidebar .empty')?.textContent).toBe('Aún no hay snippets. Crea el primero.');
      expect(screen.getByText('Selecciona un snippet o crea uno nuevo para empezar.')).toBeTruthy();
      expect(container.querySelector('footer > span')?.textContent).toBe('0 snippets');
    });
  });

  describe('an unreadable store', () => {
    const bom = 'el texto empieza con una marca de orden de bytes (BOM), que no se admite en la línea 1, columna 1';
    const copyLater = 'No se pudo leer snippets.json. Al guardar, se conservará una copia junto a él.';
    it.each([
      [bom, copyLater],
      ['falta la clave "group" en la línea 3, columna 5', copyLater],
      ['Invalid or incomplete multibyte or wide character (os error 84)', copyLater],
      ['es una tubería con nombre, no un archivo normal', copyLater], // set aside as it is by the save
      ['no se pudo crear el directorio de datos', 'No se pudo leer snippets.json.'],
      ['Permission denied (os error 13)', 'No se pudo leer snippets.json.'],
      ['Is a directory (os error 21)', 'No se pudo leer snippets.json.'],
    ])('%j is told as such, a copy promised only for a fault in the content', async (reason, sentence) => {
      const { container } = await renderManager(() => {
        throw reason;
      });
      const notices = container.querySelectorAll('.sidebar > .notice');
      expect([...notices].map((n) => n.textContent)).toEqual([`${sentence} (${reason})`]);
      expect(notices[0].getAttribute('role')).toBe('alert');
    });

    it('stays usable: the first change saves, and the notice then names the copy kept', async () => {
      const copy = 'snippets.invalid-20270103T051500Z.json';
      let answers = 0;
      const { host, container } = await renderManager(
        () => {
          throw bom;
        },
        // The first save keeps the unreadable file aside; the next has nothing to keep.
        { save_snippets: () => (answers++ === 0 ? { kept: copy, kind: 'invalid' } : null) },
      );
      const notices = () => [...container.querySelectorAll('.sidebar > .notice')].map((n) => n.textContent);
      fireEvent.click(screen.getByText('+ Nuevo snippet'));
      fireEvent.input(field('Nombre'), { target: { value: 'Primero' } });
      expect((await savesSent(host, 2)).map((list) => list.map((s) => s.name))).toEqual([[''], ['Primero']]);
      await waitFor(() =>
        expect(notices()).toEqual([`No se pudo leer snippets.json. Se conservó una copia junto a él: ${copy}. (${bom})`]),
      );
      expect(listNames(container)).toEqual(['Primero']);
    });

    it("tells, once per copy, that another program's version was kept aside", async () => {
      const copies = ['snippets.replaced-20270103T051500Z.json', 'snippets.replaced-20270103T052000Z.json'];
      const answers: unknown[] = [{ kept: copies[0], kind: 'replaced' }, null, { kept: copies[1], kind: 'replaced' }];
      const { host, container } = await renderManager([email], { save_snippets: () => answers.shift() ?? null });
      const notices = () => [...container.querySelectorAll('.sidebar > .notice')].map((n) => n.textContent);
      const told = (copy: string) =>
        'snippets.json había cambiado fuera de Quillbox. Se guardó tu lista, y la versión anterior se conservó ' +
        `junto a él: ${copy}.`;
      select('Correo');
      fireEvent.input(field('Nombre'), { target: { value: 'C' } });
      await savesSent(host, 1);
      await waitFor(() => expect(notices()).toEqual([told(copies[0])]));
      fireEvent.input(field('Nombre'), { target: { value: 'Co' } });
      await savesSent(host, 2);
      expect(notices()).toEqual([told(copies[0])]);
      fireEvent.input(field('Nombre'), { target: { value: 'Cor' } });
      await savesSent(host, 3);
      await waitFor(() => expect(notices()).toEqual([told(copies[1])]));
    });

    it('shows no notice for a store that reads, even an empty one', async () => {
      const { container } = await renderManager([]);
      expect(container.querySelector('.notice')).toBeNull();
    });
  });

  describe('search', () => {
    // The last column is what the live region says, which is never shown.
    it.each([
      ['   ', ['Correo', 'Dirección', 'Sin nombre'], ''],
      ['gen', ['Correo'], '1 resultado'], // only the group "General" holds it
      ['  GEN ', ['Correo'], '1 resultado'],
      ['traba', ['Sin nombre'], '1 resultado'],
      [';D', ['Dirección'], '1 resultado'],
      ['DIRECCIÓN', ['Dirección'], '1 resultado'],
      ['e', ['Correo', 'Dirección'], '2 resultados'],
      ['direccion', [], 'Sin resultados.'], // accents are not folded
      ['zzz', [], 'Sin resultados.'],
    ])('%j lists %j', async (text, names, said) => {
      const { container } = await renderManager([email, address, blank]);
      fireEvent.input(search(), { target: { value: text } });
      expect(listNames(container)).toEqual(names);
      expect(screen.getByRole('status').textContent).toBe(said);
      if (names.length === 0) {
        expect(container.querySelector('.sidebar .empty')?.textContent).toBe('Sin resultados.');
        expect(container.querySelector('.list')).toBeNull();
      }
    });

    it('keeps the rows of the snippets that stay when the filter shifts their positions', async () => {
      const twin = snippet({ id: 'b', abbreviation: ';dir2', name: 'Dirección 2', group: 'Personal' });
      const { container } = await renderManager([email, address, blank, twin]);
      const rowOf = (name: string) => screen.getByText(name, { selector: '.list__name' }).closest('li');
      const before = [rowOf('Dirección'), rowOf('Dirección 2')];
      select('Dirección 2');
      fireEvent.input(search(), { target: { value: 'personal' } });
      expect(listNames(container)).toEqual(['Dirección', 'Dirección 2']);
      expect([rowOf('Dirección'), rowOf('Dirección 2')]).toEqual(before);
      expect(before.every((row) => row?.isConnected)).toBe(true);
      // Both rows share the selected id, so both are highlighted.
      expect(container.querySelectorAll('.list__item--active')).toHaveLength(2);
      fireEvent.input(search(), { target: { value: '' } });
      expect(listNames(container)).toEqual(['Correo', 'Dirección', 'Sin nombre', 'Dirección 2']);
      expect([rowOf('Dirección'), rowOf('Dirección 2')]).toEqual(before);
    });

    it('keeps the selected snippet in the editor while the filter hides it', async () => {
      const { container } = await renderManager([email, address]);
      select('Dirección');
      fireEvent.input(search(), { target: { value: 'correo' } });
      expect(listNames(container)).toEqual(['Correo']);
      expect(title(container)).toBe('Dirección');
      fireEvent.input(search(), { target: { value: '' } });
      expect(container.querySelector('.list__item--active .list__name')?.textContent).toBe('Dirección');
    });
  });

  describe('changes', () => {
    it('creates a snippet first, with defaults, selected, and saves the whole list', async () => {
      vi.useFakeTimers({ toFake: ['Date'] });
      vi.setSystemTime(new Date('2026-03-04T05:06:07.089Z'));
      vi.spyOn(crypto, 'randomUUID').mockReturnValue('0f8fad5b-d9cb-469f-a165-70867728950e');
      const { host, container } = await renderManager([email, address]);
      fireEvent.input(search(), { target: { value: 'zzz' } });
      fireEvent.click(screen.getByText('+ Nuevo snippet'));

      const fresh = {
        id: '0f8fad5b-d9cb-469f-a165-70867728950e',
        abbreviation: '',
        content: '',
        name: '',
        group: 'General',
        enabled: true,
        created: '2026-03-04T05:06:07.089Z',
        modified: '2026-03-04T05:06:07.089Z',
      };
      await savesSent(host, 1);
      expect(host.callsOf('save_snippets').map((c) => c.args)).toEqual([{ store: { snippets: [fresh, email, address] } }]);
      expect(Object.keys(saved(host)[0][0])).toEqual(Object.keys(fresh));
      // The search text stays; the new snippet is selected though its row is filtered out.
      expect((search() as HTMLInputElement).value).toBe('zzz');
      expect(title(container)).toBe('Nuevo snippet');
      expect(field('Grupo').value).toBe('General');
      expect(container.querySelector('footer > span')?.textContent).toBe('3 snippets');
    });

    it('ignores "+ Nuevo snippet" until the store has arrived, so it cannot be saved over', async () => {
      const load = deferred<{ snippets: Snippet[] }>();
      const host = installFakeHost({ load_snippets: () => load.promise, save_snippets: () => null });
      const { container } = render(<Manager listLimit={listLimit} />);
      fireEvent.click(screen.getByText('+ Nuevo snippet'));
      expect(host.callsOf('save_snippets')).toEqual([]);
      load.resolve({ snippets: [email] });
      await screen.findByText('1 snippet');
      fireEvent.click(screen.getByText('+ Nuevo snippet'));
      // Had the first click been taken, its save would come first.
      expect((await savesSent(host, 1)).map((list) => list.map((s) => s.name))).toEqual([['', 'Correo']]);
      expect(title(container)).toBe('Nuevo snippet');
    });

    it('sends one save per keystroke, in order, each with the whole list', async () => {
      vi.useFakeTimers({ toFake: ['Date'] });
      const { host } = await renderManager([email, address]);
      select('Dirección');
      const content = field('Contenido');
      expect(content.tagName).toBe('TEXTAREA');
      // No awaiting between keystrokes: the saves must still go out in order.
      ['C', 'Ca', 'Cal', 'Call', 'Calle'].forEach((text, i) => {
        vi.setSystemTime(new Date(Date.UTC(2026, 4, 1, 10, 0, i)));
        fireEvent.input(content, { target: { value: text } });
      });

      const saves = await savesSent(host, 5);
      expect(saves.map((list) => list.map((s) => s.content))).toEqual([
        ['yo@x.es', 'C'],
        ['yo@x.es', 'Ca'],
        ['yo@x.es', 'Cal'],
        ['yo@x.es', 'Call'],
        ['yo@x.es', 'Calle'],
      ]);
      expect(saves[4]).toEqual([email, { ...address, content: 'Calle', modified: '2026-05-01T10:00:04.000Z' }]);
      await waitFor(() => expect(content.value).toBe('Calle'));
    });

    it('sends waiting saves without a frame, after a short while or when the page goes away', async () => {
      const { host } = await renderManager([email]);
      const frame = vi.spyOn(window, 'requestAnimationFrame').mockImplementation(() => 0); // a hidden window
      select('Correo');
      fireEvent.input(field('Nombre'), { target: { value: 'C1' } });
      expect((await savesSent(host, 1))[0][0].name).toBe('C1');
      fireEvent.input(field('Nombre'), { target: { value: 'C12' } });
      window.dispatchEvent(new Event('pagehide'));
      expect(saved(host).map((list) => list[0].name)).toEqual(['C1', 'C12']);
      frame.mockRestore();
    });

    it.each([
      ['Abreviatura', 'abbreviation'],
      ['Grupo', 'group'],
      ['Nombre', 'name'],
      ['Contenido', 'content'],
    ] as const)('stores "%s" exactly as typed in %s', async (label, key) => {
      const { host, container } = await renderManager([email]);
      select('Correo');
      // Text inputs cannot hold line breaks; the content area can.
      const text = key === 'content' ? '  dos\nlíneas\t{fecha} ' : '  ;e-mail  Ñú ';
      fireEvent.input(field(label), { target: { value: text } });
      const [list] = await savesSent(host, 1);
      expect(list[0][key]).toBe(text);
      expect({ ...list[0], [key]: email[key], modified: email.modified }).toEqual(email);
      expect(title(container)).toBe(key === 'name' ? text : 'Correo');
      // The row shows the edited field at once; an edit of the content leaves what it shows as it was.
      const shown = { ...email, [key]: text };
      const row = container.querySelector('.list__item--active');
      expect([...(row?.children ?? [])].map((span) => span.textContent)).toEqual([
        shown.abbreviation,
        shown.name,
        shown.group,
      ]);
    });

    it('edits and deletes every snippet sharing the selected id, showing the first', async () => {
      const twin = snippet({ id: 'a', name: 'Gemelo', content: 'otro' });
      const { host, container } = await renderManager([address, email, twin]);
      select('Gemelo');
      expect(title(container)).toBe('Correo');
      fireEvent.input(field('Grupo'), { target: { value: 'Dúo' } });
      expect((await savesSent(host, 1))[0].map((s) => [s.name, s.group])).toEqual([
        ['Dirección', 'Personal'],
        ['Correo', 'Dúo'],
        ['Gemelo', 'Dúo'],
      ]);
      fireEvent.click(screen.getByText('Eliminar'));
      expect((await savesSent(host, 2))[1].map((s) => s.name)).toEqual(['Dirección']);
      expect(listNames(container)).toEqual(['Dirección']);
      expect(screen.getByText('Selecciona un snippet o crea uno nuevo para empezar.')).toBeTruthy();
    });

    it('deleting the last snippet saves an empty list and shows both empty notes', async () => {
      const { host, container } = await renderManager([email]);
      select('Correo');
      fireEvent.click(screen.getByText('Eliminar'));
      await savesSent(host, 1);
      expect(host.callsOf('save_snippets').map((c) => c.args)).toEqual([{ store: { snippets: [] } }]);
      expect(container.querySelector('.sidebar .empty')?.textContent).toBe('Aún no hay snippets. Crea el primero.');
      expect(screen.getByText('Selecciona un snippet o crea uno nuevo para empezar.')).toBeTruthy();
    });

    it('keeps a change whose save fails and logs the failure', async () => {
      const error = vi.spyOn(console, 'error').mockImplementation(() => {});
      const { host, container } = await renderManager([email], {
        save_snippets: () => {
          throw 'disco lleno';
        },
      });
      select('Correo');
      fireEvent.input(field('Nombre'), { target: { value: 'Correo 2' } });
      fireEvent.input(field('Nombre'), { target: { value: 'Correo 23' } });
      await waitFor(() => expect(error).toHaveBeenCalledTimes(2));
      expect(error).toHaveBeenCalledWith('save_snippets', 'disco lleno');
      expect(listNames(container)).toEqual(['Correo 23']);
      // The next save carries every earlier change too.
      expect(saved(host)[1][0].name).toBe('Correo 23');
    });

    it('shows a notice with the reason while the last save failed, until one succeeds', async () => {
      vi.spyOn(console, 'error').mockImplementation(() => {});
      let failure: string | null = 'No space left on device (os error 28)';
      const { container } = await renderManager([email], {
        save_snippets: () => {
          if (failure) throw failure;
          return null;
        },
      });
      const notice = () => container.querySelector('.sidebar > .notice:first-child');
      expect(notice()).toBeNull();
      select('Correo');
      fireEvent.input(field('Nombre'), { target: { value: 'Correo 2' } });
      await waitFor(() => expect(notice()).not.toBeNull());
      expect(notice()?.textContent).toBe(
        'No se pudo guardar. Los cambios siguen en pantalla y se guardarán con el próximo cambio. ' +
          '(No space left on device (os error 28))',
      );
      expect(notice()?.getAttribute('role')).toBe('alert');
      failure = null;
      fireEvent.input(field('Nombre'), { target: { value: 'Correo 23' } });
      await waitFor(() => expect(notice()).toBeNull());
    });

    it('lets a later answer decide the notice even when an earlier one arrives after it', async () => {
      vi.spyOn(console, 'error').mockImplementation(() => {});
      const first = deferred<null>();
      let calls = 0;
      const { container } = await renderManager([email], {
        save_snippets: () => (++calls === 1 ? first.promise : null),
      });
      select('Correo');
      fireEvent.input(field('Nombre'), { target: { value: 'a' } });
      fireEvent.input(field('Nombre'), { target: { value: 'ab' } });
      await waitFor(() => expect(calls).toBe(2));
      await new Promise((resolve) => setTimeout(resolve, 0));
      first.reject('tarde');
      await waitFor(() => expect(console.error).toHaveBeenCalledWith('save_snippets', 'tarde'));
      expect(container.querySelector('.notice')).toBeNull();
    });

    it('sends lone surrogates as U+FFFD and keeps pairs', async () => {
      const { host } = await renderManager([email]);
      select('Correo');
      fireEvent.input(field('Contenido'), { target: { value: 'a\uD800b\uDC00c😀' } });
      expect((await savesSent(host, 1))[0][0].content).toBe('a\uFFFDb\uFFFDc😀');
      // What the shell receives is text a UTF-8 writer can take.
      const sent = host.callsOf('save_snippets')[0];
      expect(new TextDecoder().decode(new TextEncoder().encode(JSON.stringify(sent)))).toBe(JSON.stringify(sent));
    });
  });

  describe('keyboard and assistive technology', () => {
    it('names the editor\'s controls by their labels, which stay unlinked', async () => {
      const { container } = await renderManager([email]);
      select('Correo');
      const names = ['Abreviatura', 'Grupo', 'Nombre', 'Contenido'];
      for (const name of names) expect(screen.getByRole('textbox', { name })).toBe(field(name));
      expect(screen.getByRole('textbox', { name: 'Abreviatura' }).getAttribute('placeholder')).toBe(';email');
      for (const label of container.querySelectorAll('label')) {
        expect(label.htmlFor).toBe('');
        expect(label.querySelector('input, textarea')).toBeNull();
      }
    });

    const listbox = () => screen.getByRole('listbox', { name: 'Snippets' });
    const cursorRow = () => {
      const id = listbox().getAttribute('aria-activedescendant');
      return id === null ? null : document.getElementById(id)?.querySelector('.list__name')?.textContent;
    };
    // Each key's row shows with the render it causes.
    const press = (key: string) => {
      let proceeded = true;
      act(() => {
        proceeded = fireEvent.keyDown(document.activeElement!, { key });
      });
      return proceeded;
    };
    const focusList = () => act(() => listbox().focus());

    it('is one tab stop whose keys move through the rows and select with Enter or Space', async () => {
      const { container } = await renderManager([email, address, blank]);
      const rows = screen.getAllByRole('option');
      expect(rows.map((r) => r.getAttribute('tabindex'))).toEqual([null, null, null]);
      expect(listbox().tabIndex).toBe(0);
      focusList();
      expect(cursorRow()).toBe('Correo');
      const steps: [string, string][] = [
        ['ArrowDown', 'Dirección'], ['End', 'Sin nombre'], ['ArrowDown', 'Sin nombre'], ['Home', 'Correo'],
        ['ArrowUp', 'Correo'], ['PageDown', 'Sin nombre'], ['PageUp', 'Correo'], ['ArrowDown', 'Dirección'],
      ];
      for (const [key, row] of steps) {
        expect(press(key)).toBe(false); // the sidebar does not scroll by itself as well
        expect([key, cursorRow()]).toEqual([key, row]);
      }
      expect(title(container)).toBeUndefined();
      press('Enter');
      expect(title(container)).toBe('Dirección');
      press('ArrowDown');
      press(' ');
      expect(title(container)).toBe('Nuevo snippet');
      expect(screen.getAllByRole('option').map((r) => r.getAttribute('aria-selected'))).toEqual(['false', 'false', 'true']);
    });

    it('enters the list at the selected row by Tab, and at the first by Down from the search box', async () => {
      await renderManager([email, address, blank]);
      select('Dirección');
      focusList();
      expect(cursorRow()).toBe('Dirección');
      search().focus();
      fireEvent.input(search(), { target: { value: 'c' } });
      expect(press('ArrowDown')).toBe(false);
      expect(document.activeElement).toBe(listbox());
      expect(cursorRow()).toBe('Correo');
    });

    it('keeps the keyboard in the list after "Eliminar", on the row that took the deleted one\'s place', async () => {
      await renderManager([email, address, blank]);
      select('Dirección');
      fireEvent.click(screen.getByText('Eliminar'));
      expect(document.activeElement).toBe(listbox());
      expect(cursorRow()).toBe('Sin nombre');
    });

    it('starts in the search box; Tab goes into the list, and round from the footer link to the first button', async () => {
      await renderManager([email]);
      expect(document.activeElement).toBe(search());
      const first = screen.getByText('Cómo se usa');
      const last = screen.getByText('harrowlake.com', { exact: false });
      last.focus();
      expect(fireEvent.keyDown(last, { key: 'Tab' })).toBe(false);
      expect(document.activeElement).toBe(first);
      // GTK hands Shift+Tab over as a key the engine cannot name; its code is still Tab.
      expect(fireEvent.keyDown(first, { key: 'Unidentified', code: 'Tab', shiftKey: true })).toBe(false);
      expect(document.activeElement).toBe(last);
      // Into the list without the engine's scroll, which would push the search box out of view.
      search().focus();
      expect(fireEvent.keyDown(search(), { key: 'Tab' })).toBe(false);
      expect(document.activeElement).toBe(listbox());
      // Elsewhere Tab is the engine's own.
      first.focus();
      expect(fireEvent.keyDown(first, { key: 'Tab' })).toBe(true);
    });

    it('puts the focus in "Abreviatura" after "+ Nuevo snippet"', async () => {
      await renderManager([email]);
      fireEvent.click(screen.getByText('+ Nuevo snippet'));
      await waitFor(() => expect(document.activeElement).toBe(field('Abreviatura')));
    });
  });

  describe('footer and dialogs', () => {
    it("opens the product page from the footer link and logs a refusal", async () => {
      const error = vi.spyOn(console, 'error').mockImplementation(() => {});
      const { host } = await renderManager([email], {
        'opener.open_url': () => {
          throw 'sin navegador';
        },
      });
      const link = screen.getByText('harrowlake.com');
      expect(link.tagName).toBe('BUTTON');
      expect(link.className).toBe('footer__link footer__link--btn');
      fireEvent.click(link);
      expect(host.callsOf('opener.open_url').map((c) => c.args)).toEqual([
        { url: 'https://harrowlake.com/herramientas/quillbox' },
      ]);
      await waitFor(() => expect(error).toHaveBeenCalledWith('openUrl', 'sin navegador'));
    });

    it('opens About on the show-about event, once however often it arrives', async () => {
      const { host, container } = await renderManager([email], {
        about_info: () => ({ version: '0.2.1', license: 'MIT', copyright: '© 2026 Harrowlake', website: 'https://w' }),
      });
      expect(host.emit('quillbox://show-about', null)).toBe(true);
      await screen.findByText('Hecho para resolver, compartido para ayudar.');
      host.emit('quillbox://show-about', { ignored: true });
      await Promise.resolve();
      expect(host.callsOf('about_info')).toHaveLength(1);
      expect(container.querySelectorAll('.modal__backdrop')).toHaveLength(1);
    });

    it('renders About beneath Help when the event arrives while Help is open', async () => {
      const { host, container } = await renderManager([email], {
        about_info: () => ({ version: '0.2.1', license: 'MIT', copyright: 'c', website: 'https://w' }),
      });
      fireEvent.click(screen.getByText('Cómo se usa'));
      host.emit('quillbox://show-about', null);
      await screen.findByText('Hecho para resolver, compartido para ayudar.');
      const modals = [...container.querySelectorAll('.modal')].map((m) => m.className);
      expect(modals).toEqual(['modal', 'modal modal--wide']);
      expect(container.querySelector('.app')?.lastElementChild?.querySelector('.help__title')).toBeTruthy();
    });

    const aboutInfo = () => ({ version: '0.2.1', license: 'MIT', copyright: 'c', website: 'https://w' });
    const dialog = (name: string) => screen.getByRole('dialog', { name });
      // Shift+Tab as GTK delivers it: the engine cannot name the key, only its code.
  const tab = (shift = false) =>
    fireEvent.keyDown(document.activeElement ?? document.body, shift
      ? { key: 'Unidentified', code: 'Tab', shiftKey: true }
      : { key: 'Tab', code: 'Tab' });

    it('moves the focus into a dialog, keeps Tab inside it and gives the focus back to its opener', async () => {
      const { container } = await renderManager([email]);
      const columnsScroll = () => !container.querySelector('.app')!.classList.contains('app--dialog');
      const opener = screen.getByText('Cómo se usa');
      opener.focus();
      fireEvent.click(opener);
      const help = dialog('Cómo se usa');
      expect(help.getAttribute('aria-modal')).toBe('true');
      expect(document.activeElement).toBe(help);
      // Under the backdrop the columns hold still (their scroll bars would be drawn over it).
      expect(columnsScroll()).toBe(false);

      const [manual, close] = [...help.querySelectorAll('button')];
      close.focus();
      tab();
      expect(document.activeElement).toBe(manual);
      tab(true);
      expect(document.activeElement).toBe(close);
      // Focus pushed behind the backdrop comes back to the dialog.
      search().focus();
      expect(help.contains(document.activeElement)).toBe(true);
      // Escape closes nothing.
      fireEvent.keyDown(document.activeElement!, { key: 'Escape' });
      expect(dialog('Cómo se usa')).toBe(help);

      fireEvent.click(screen.getByText('Cerrar'));
      expect(screen.queryByRole('dialog')).toBeNull();
      expect(document.activeElement).toBe(opener);
      expect(columnsScroll()).toBe(true);
    });

    it('hands the focus to the dialog beneath, then to the search box when the tray opened About', async () => {
      const { host } = await renderManager([email], { about_info: aboutInfo });
      fireEvent.click(screen.getByText('Cómo se usa'));
      const help = dialog('Cómo se usa');
      host.emit('quillbox://show-about', null);
      const about = await screen.findByRole('dialog', { name: 'Acerca de Quillbox' });
      // About opened beneath Help: the keys stay with Help.
      expect(document.activeElement).toBe(help);
      const closeHelp = [...help.querySelectorAll('button')].pop()!;
      closeHelp.focus();
      tab();
      expect(help.contains(document.activeElement)).toBe(true);

      fireEvent.click(closeHelp);
      expect(document.activeElement).toBe(about);
      fireEvent.click(screen.getByText('Cerrar'));
      expect(document.activeElement).toBe(search());
    });

    it('stops listening when the page goes away', async () => {
      const { host, unmount } = await renderManager([]);
      unmount();
      await waitFor(() => expect(host.listening.size).toBe(0));
    });
  });
});

describe('a long list', () => {
  // Three of every 5,000 are in the group "Raro"; the rest in "General".
  const many = (count: number) =>
    Array.from({ length: count }, (_, i) =>
      snippet({ id: `id${i}`, abbreviation: `;a${i}`, name: `Nombre ${i}`, group: i % 2000 === 7 ? 'Raro' : 'General' }),
    );
  const list = (container: Element) => container.querySelector<HTMLElement>('.list')!;
  const height = (ul: HTMLElement) =>
    parseFloat(ul.style.paddingTop || '0') +
    parseFloat(ul.style.paddingBottom || '0') +
    ul.querySelectorAll('.list__item').length * rowHeight;
  /** Every row in view is drawn, in its place, showing its own snippet. */
  const expectViewDrawn = (container: Element, names: (index: number) => string) => {
    const drawn = layout.drawnIndexes();
    const [first, last] = layout.inView();
    for (let i = first; i < last; i++) expect(drawn).toContain(i);
    expect(listNames(container)).toEqual(drawn.map(names));
  };

  it('gives every row one height in the style sheet', () => {
    const css = readFileSync(join(__dirname, '../style.css'), 'utf8');
    const rule = css.match(/\n\.list__item \{([^}]*)\}/)?.[1] ?? '';
    expect(rule).toContain(`  height: ${rowHeight}px;`);
  });

  it.each([
    [fullListLimit, true],
    [fullListLimit + 1, false],
    [5000, false],
  ])('%i snippets: drawn in full is %s; the list is always as tall as all its rows', async (count, full) => {
    const { container } = await renderManager(many(count));
    const rows = container.querySelectorAll('.list__item').length;
    if (full) expect(rows).toBe(count);
    else expect(rows).toBeLessThan(40);
    expect(height(list(container))).toBe(count * rowHeight);
    expectViewDrawn(container, (i) => `Nombre ${i}`);
  });

  it('draws the rows of wherever the list is scrolled to', async () => {
    const { container } = await renderManager(many(5000));
    for (const top of [2500 * rowHeight + 30, 5000 * rowHeight, 3 * rowHeight, 0]) {
      layout.scrollTo(top);
      expectViewDrawn(container, (i) => `Nombre ${i}`);
      expect(height(list(container))).toBe(5000 * rowHeight);
    }
  });

  it('filters from 5,000 rows to 3 and back, from deep in the list', async () => {
    const { container } = await renderManager(many(5000));
    layout.scrollTo(3000 * rowHeight);
    fireEvent.input(search(), { target: { value: 'raro' } });
    expect(listNames(container)).toEqual(['Nombre 7', 'Nombre 2007', 'Nombre 4007']);
    expect(list(container).style.paddingTop).toBe('');
    // The short list took the scroll position back to the top (the frame that shows it lays it out).
    expect(layout.inView()[0]).toBe(0);
    fireEvent.input(search(), { target: { value: '' } });
    expectViewDrawn(container, (i) => `Nombre ${i}`);
    // From 5,000 to 4,997 deep in the list: the position is kept and the rows there drawn.
    layout.scrollTo(4000 * rowHeight);
    fireEvent.input(search(), { target: { value: 'general' } });
    const general = many(5000).filter((s) => s.group === 'General');
    expectViewDrawn(container, (i) => general[i].name);
    expect(height(list(container))).toBe(4997 * rowHeight);
  });

  it('draws the rows in view when a list scrolled in full grows past the limit', async () => {
    listLimit = 120;
    const { container } = await renderManager(many(200));
    fireEvent.input(search(), { target: { value: 'nombre 1' } }); // 1, 10–19, 100–199: drawn in full
    expect(container.querySelectorAll('.list__item')).toHaveLength(111);
    layout.scrollTo(90 * rowHeight);
    fireEvent.input(search(), { target: { value: '' } });
    expect(layout.inView()[0]).toBeGreaterThan(80);
    expectViewDrawn(container, (i) => `Nombre ${i}`);
  });

  it('keeps the selection while its row is scrolled away and back', async () => {
    const { container } = await renderManager(many(5000));
    select('Nombre 3');
    layout.scrollTo(2000 * rowHeight);
    expect(container.querySelector('.list__item--active')).toBeNull();
    expect(title(container)).toBe('Nombre 3');
    layout.scrollTo(0);
    expect(container.querySelectorAll('.list__item--active .list__name')[0]?.textContent).toBe('Nombre 3');
    expect(container.querySelectorAll('.list__item--active')).toHaveLength(1);
  });

  it('creates a snippet while filtered: first in the list, selected, the rest moved down one row', async () => {
    const { host, container } = await renderManager(many(5000));
    fireEvent.input(search(), { target: { value: 'general' } });
    layout.scrollTo(1000 * rowHeight);
    fireEvent.click(screen.getByText('+ Nuevo snippet'));
    expect((await savesSent(host, 1))[0]).toHaveLength(5001);
    expect(title(container)).toBe('Nuevo snippet');
    expect(height(list(container))).toBe(4998 * rowHeight);
    const general = many(5000).filter((s) => s.group === 'General');
    expectViewDrawn(container, (i) => (i === 0 ? 'Sin nombre' : general[i - 1].name));
    layout.scrollTo(0);
    expect(container.querySelector('.list__item--active .list__name')?.textContent).toBe('Sin nombre');
  });

  it('deletes the last row: the list ends a row sooner, its new last row in view', async () => {
    const { host, container } = await renderManager(many(5000));
    layout.scrollTo(5000 * rowHeight);
    select('Nombre 4999');
    fireEvent.click(screen.getByText('Eliminar'));
    expect((await savesSent(host, 1))[0]).toHaveLength(4999);
    expect(height(list(container))).toBe(4999 * rowHeight);
    expect(layout.inView()[1]).toBe(4999);
    expectViewDrawn(container, (i) => `Nombre ${i}`);
    expect(listNames(container).at(-1)).toBe('Nombre 4998');
  });

  it('scrolls a row that is not drawn into view, as little as it takes', async () => {
    const { container } = await renderManager(many(5000));
    const ul = list(container);
    expect(layout.drawnIndexes()).not.toContain(100);
    act(() => scrollRowIntoView(ul, 100));
    // Row 100 is the last one wholly in view.
    expect(layout.inView()[1]).toBe(101);
    expect(listNames(container)).toContain('Nombre 100');
    const top = layout.sidebar().scrollTop;
    act(() => scrollRowIntoView(ul, 95));
    expect(layout.sidebar().scrollTop).toBe(top);
    act(() => scrollRowIntoView(ul, 2));
    expect(layout.inView()[0]).toBe(2);
    expectViewDrawn(container, (i) => `Nombre ${i}`);
  });
});
