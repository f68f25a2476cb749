import { fireEvent, render, screen, waitFor } from '@testing-library/preact';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import type { Snippet } from '../snippets';
import { deferred, installFakeHost, type FakeHost } from '../test/fakeHost';
import { snippet } from '../test/snippets';
import { Quick } from './Quick';

// Ten snippets: s0 … s9, each findable by its own abbreviation.
const store = Array.from({ length: 10 }, (_, i) =>
  snippet({ id: `id${i}`, abbreviation: `;s${i}`, name: `Nombre ${i}`, content: `texto ${i}`, group: 'Trabajo' }),
);

function stubClipboard(writeText: (text: string) => Promise<void>) {
  const spy = vi.fn(writeText);
  Object.defineProperty(navigator, 'clipboard', { value: { writeText: spy }, configurable: true });
  return spy;
}

async function renderQuick(snippets: Snippet[] = store) {
  let current = snippets;
  const host = installFakeHost({ load_snippets: () => ({ snippets: current }) });
  const view = render(<Quick />);
  await waitFor(() => expect(host.listening.has('window.focus')).toBe(true));
  if (snippets.length) await screen.findByText(snippets[0].name || 'Sin nombre');
  const input = screen.getByPlaceholderText('Busca abreviatura o nombre…') as HTMLInputElement;
  return { host, input, setStore: (list: Snippet[]) => void (current = list), ...view };
}

const rows = (container: Element) =>
  [...container.querySelectorAll('.quick__item')].map((row) => [
    row.querySelector('.quick__abbr')?.textContent,
    row.querySelector('.quick__name')?.textContent,
  ]);
const active = (container: Element) =>
  [...container.querySelectorAll('.quick__item')].findIndex((r) => r.classList.contains('quick__item--active'));
const hides = (host: FakeHost) => host.callsOf('window.hide').length;

describe('results', () => {
  it('shows the first eight in store order, the first highlighted, and never the content', async () => {
    const { container, input } = await renderQuick();
    expect(rows(container)).toEqual(store.slice(0, 8).map((s) => [s.abbreviation, s.name]));
    expect(active(container)).toBe(0);
    expect(container.textContent).not.toContain('texto');
    expect(document.activeElement).toBe(input);
    expect(container.querySelector('.quick__head')?.getAttribute('data-app-region')).toBe('drag');
    expect(container.querySelector('.quick__head')?.innerHTML).toBe(
      '<span class="brand__text">quill<span class="brand__accent">box</span></span>' +
        '<span class="quick__hint" role="paragraph">Esc para cerrar · Enter copia</span>',
    );
  });

  it.each([
    ['   ', ['Nombre 0', 'Nombre 1', 'Nombre 2', 'Nombre 3', 'Nombre 4', 'Nombre 5', 'Nombre 6', 'Nombre 7']],
    ['NOMBRE', ['Nombre 0', 'Nombre 1', 'Nombre 2', 'Nombre 3', 'Nombre 4', 'Nombre 5', 'Nombre 6', 'Nombre 7']],
    [' ;S9 ', ['Nombre 9']],
    ['bre 8', ['Nombre 8']],
    ['trabajo', []], // the group is not searched here
    ['texto', []], // nor the content
  ])('query %j lists %j', async (query, names) => {
    const { container, input } = await renderQuick();
    fireEvent.input(input, { target: { value: query } });
    expect(rows(container).map(([, name]) => name)).toEqual(names);
    expect(container.querySelector('.quick__empty')?.textContent).toBe(names.length ? undefined : 'Sin resultados');
    // Said as the results change, by a live region that is never shown.
    const said = { 0: 'Sin resultados', 1: '1 resultado', 8: '8 resultados' }[names.length];
    expect(screen.getByRole('status').textContent).toBe(said);
  });

  it('shows the fallbacks for an empty abbreviation and name, and "Sin resultados" when the load fails', async () => {
    const { container } = await renderQuick([snippet({ id: 'e' })]);
    expect(rows(container)).toEqual([['—', 'Sin nombre']]);

    installFakeHost({
      load_snippets: () => {
        throw 'no se pudo localizar APPDATA';
      },
    });
    const failed = render(<Quick />);
    await waitFor(() => expect(failed.container.querySelector('.quick__empty')?.textContent).toBe('Sin resultados'));
  });
});

describe('keys and mouse', () => {
  it('moves the highlight with the arrows, clamped at both ends, without their default action', async () => {
    const { container, input } = await renderQuick(store.slice(0, 3));
    const key = async (k: string) => {
      const proceeded = fireEvent.keyDown(input, { key: k });
      await Promise.resolve();
      return proceeded;
    };
    expect(await key('ArrowUp')).toBe(false);
    expect(active(container)).toBe(0);
    for (const _ of [1, 2, 3, 4]) expect(await key('ArrowDown')).toBe(false);
    await waitFor(() => expect(active(container)).toBe(2));
    await key('ArrowUp');
    await waitFor(() => expect(active(container)).toBe(1));
    expect(await key('a')).toBe(true);
    // Typing starts again from the first row.
    fireEvent.input(input, { target: { value: ';s' } });
    await waitFor(() => expect(active(container)).toBe(0));
  });

  it('tells assistive technology which row is highlighted, from the box that keeps the focus', async () => {
    const { input } = await renderQuick(store.slice(0, 3));
    const highlighted = () => {
      const id = input.getAttribute('aria-activedescendant');
      return id === null ? null : document.getElementById(id);
    };
    const list = screen.getByRole('listbox', { name: 'Resultados' });
    expect(screen.getByRole('combobox')).toBe(input);
    expect(input.getAttribute('aria-controls')).toBe(list.id);
    expect(highlighted()?.textContent).toBe(';s0Nombre 0');
    fireEvent.keyDown(input, { key: 'ArrowDown' });
    await waitFor(() => expect(highlighted()?.textContent).toBe(';s1Nombre 1'));
    const options = screen.getAllByRole('option');
    expect(options.map((o) => o.getAttribute('aria-selected'))).toEqual(['false', 'true', 'false']);
    fireEvent.input(input, { target: { value: 'nada' } });
    await waitFor(() => expect(input.getAttribute('aria-activedescendant')).toBeNull());
    expect(input.getAttribute('aria-expanded')).toBe('false');
  });

  it('Enter copies the highlighted content verbatim, then hides; Escape hides without copying', async () => {
    const write = deferred<void>();
    const clipboard = stubClipboard(() => write.promise);
    const withPlaceholders = snippet({ id: 'p', name: 'Firma', content: '{fecha} {cursor}\n— {rellenar:x}' });
    const { host, input, container } = await renderQuick([store[0], withPlaceholders]);
    fireEvent.keyDown(input, { key: 'ArrowDown' });
    await waitFor(() => expect(active(container)).toBe(1));

    expect(fireEvent.keyDown(input, { key: 'Enter' })).toBe(false);
    expect(clipboard.mock.calls).toEqual([['{fecha} {cursor}\n— {rellenar:x}']]);
    await Promise.resolve();
    expect(hides(host)).toBe(0); // the clipboard write has not finished yet
    write.resolve();
    await waitFor(() => expect(hides(host)).toBe(1));

    fireEvent.keyDown(input, { key: 'Escape' });
    await waitFor(() => expect(hides(host)).toBe(2));
    expect(clipboard).toHaveBeenCalledTimes(1);
  });

  it('Enter with no result at the highlight does nothing', async () => {
    const clipboard = stubClipboard(async () => {});
    const { host, input } = await renderQuick();
    fireEvent.input(input, { target: { value: 'nada' } });
    expect(fireEvent.keyDown(input, { key: 'Enter' })).toBe(true);
    await Promise.resolve();
    expect(clipboard).not.toHaveBeenCalled();
    expect(hides(host)).toBe(0);
  });

  it('hides even when the clipboard write fails, logging the error', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    stubClipboard(async () => {
      throw new DOMException('denied', 'NotAllowedError');
    });
    const { host, input } = await renderQuick([snippet({ id: 'e', name: 'Vacío', content: '' })]);
    fireEvent.keyDown(input, { key: 'Enter' });
    await waitFor(() => expect(hides(host)).toBe(1));
    expect(error).toHaveBeenCalledWith('clipboard', expect.any(DOMException));
  });

  it('the pointer moves the highlight and a click copies that row', async () => {
    const clipboard = stubClipboard(async () => {});
    const { host, container } = await renderQuick();
    const row = container.querySelectorAll('.quick__item')[3];
    fireEvent.mouseEnter(row, { screenX: 10, screenY: 10 });
    fireEvent.mouseMove(row, { screenX: 11, screenY: 10 });
    await waitFor(() => expect(active(container)).toBe(3));
    fireEvent.click(container.querySelectorAll('.quick__item')[5]);
    expect(clipboard.mock.calls).toEqual([['texto 5']]);
    await waitFor(() => expect(hides(host)).toBe(1));
  });
});

describe('keys wherever focus is', () => {
  // Focus left the box: a click on the head, a drag, Tab.
  const elsewhere = (container: Element) => {
    (document.activeElement as HTMLElement | null)?.blur();
    expect(document.activeElement).toBe(document.body);
    return container.querySelector('.quick__head') as HTMLElement;
  };

  it('Escape, the arrows and Enter act from outside the box', async () => {
    const clipboard = stubClipboard(async () => {});
    const { host, container } = await renderQuick();
    const head = elsewhere(container);
    expect(fireEvent.keyDown(document.body, { key: 'ArrowDown' })).toBe(false);
    expect(fireEvent.keyDown(head, { key: 'ArrowDown' })).toBe(false);
    expect(fireEvent.keyDown(document.body, { key: 'ArrowUp' })).toBe(false);
    await waitFor(() => expect(active(container)).toBe(1));
    expect(fireEvent.keyDown(document.body, { key: 'Enter' })).toBe(false);
    expect(clipboard.mock.calls).toEqual([['texto 1']]);
    await waitFor(() => expect(hides(host)).toBe(1));
    fireEvent.keyDown(head, { key: 'Escape' });
    await waitFor(() => expect(hides(host)).toBe(2));
  });

  it('characters typed outside the box go into it at its caret; other keys keep their default', async () => {
    const { container, input } = await renderQuick();
    fireEvent.input(input, { target: { value: ';s' } });
    input.setSelectionRange(2, 2);
    fireEvent.keyDown(input, { key: 'ArrowDown' });
    elsewhere(container);

    expect(fireEvent.keyDown(document.body, { key: '9' })).toBe(false);
    expect(document.activeElement).toBe(input);
    expect(input.value).toBe(';s9');
    await waitFor(() => expect(rows(container)).toEqual([[';s9', 'Nombre 9']]));
    expect(active(container)).toBe(0);

    for (const key of [{ key: 'c', ctrlKey: true }, { key: 'Shift' }, { key: 'F5' }, { key: 'Tab' }]) {
      input.blur();
      expect(fireEvent.keyDown(document.body, key)).toBe(true);
      expect(input.value).toBe(';s9');
    }
    // In the box itself, typing and Tab are the box's own.
    input.focus();
    expect(fireEvent.keyDown(input, { key: 'Tab' })).toBe(true);
    expect(fireEvent.keyDown(input, { key: 'x' })).toBe(true);
    expect(input.value).toBe(';s9');
  });

  it('a press on the head keeps the focus in the box, and the focus comes back after a press elsewhere', async () => {
    const { container, input } = await renderQuick();
    const head = container.querySelector('.quick__head') as HTMLElement;
    expect(fireEvent.mouseDown(head.querySelector('.quick__hint') as Element)).toBe(false);
    expect(fireEvent.mouseDown(input)).toBe(true);
    elsewhere(container);
    fireEvent.mouseUp(document.body);
    expect(document.activeElement).toBe(input);
  });
});

describe('the highlighted row stays in view', () => {
  const scrolled = vi.fn();
  beforeEach(() => {
    scrolled.mockReset();
    // jsdom has no layout: record which row is asked to come into view, and how.
    vi.spyOn(Element.prototype, 'scrollIntoView').mockImplementation(function (
      this: Element,
      options?: boolean | ScrollIntoViewOptions,
    ) {
      scrolled(this.querySelector('.quick__abbr')?.textContent, options);
    });
  });

  it('asks for the highlighted row at the nearest edge on every keyed change', async () => {
    const { container, input } = await renderQuick();
    for (const _ of [1, 2, 3, 4, 5, 6, 7]) fireEvent.keyDown(input, { key: 'ArrowDown' });
    await waitFor(() => expect(active(container)).toBe(7));
    expect(scrolled).toHaveBeenLastCalledWith(';s7', { block: 'nearest' });
    fireEvent.keyDown(document.body, { key: 'ArrowUp' });
    await waitFor(() => expect(scrolled).toHaveBeenLastCalledWith(';s6', { block: 'nearest' }));
    // Typing starts again from the first row, which comes back into view.
    fireEvent.input(input, { target: { value: ';' } });
    await waitFor(() => expect(scrolled).toHaveBeenLastCalledWith(';s0', { block: 'nearest' }));
  });

  it('the pointer neither scrolls the list nor takes the highlight without moving', async () => {
    const { container, input } = await renderQuick();
    const row = (i: number) => container.querySelectorAll('.quick__item')[i];
    fireEvent.mouseMove(row(2), { screenX: 50, screenY: 50 });
    fireEvent.mouseMove(row(2), { screenX: 50, screenY: 60 });
    await waitFor(() => expect(active(container)).toBe(2));
    expect(scrolled).not.toHaveBeenCalled();

    // The keys scroll the list under the resting pointer, which then lies over another row.
    fireEvent.keyDown(input, { key: 'ArrowDown' });
    await waitFor(() => expect(active(container)).toBe(3));
    fireEvent.mouseEnter(row(5), { screenX: 50, screenY: 60 });
    fireEvent.mouseMove(row(5), { screenX: 50, screenY: 60 });
    await Promise.resolve();
    expect(active(container)).toBe(3);
    fireEvent.mouseMove(row(5), { screenX: 51, screenY: 60 });
    await waitFor(() => expect(active(container)).toBe(5));
    expect(scrolled).toHaveBeenCalledTimes(1);
  });
});

describe('window focus', () => {
  it('reloads, clears the query, highlights the first row and focuses the box on every gain', async () => {
    const { host, input, container, setStore } = await renderQuick();
    fireEvent.input(input, { target: { value: ';s' } });
    fireEvent.keyDown(input, { key: 'ArrowDown' });
    input.blur();
    setStore([snippet({ id: 'new', abbreviation: ';nuevo', name: 'Guardado en el gestor' })]);

    host.emit('window.focus', true);
    expect(document.activeElement).toBe(input);
    await waitFor(() => expect(input.value).toBe(''));
    await screen.findByText('Guardado en el gestor');
    expect(active(container)).toBe(0);
    expect(host.callsOf('load_snippets')).toHaveLength(2);
    expect(hides(host)).toBe(0);
  });

  it('gives the box a fresh focus on a gain even when it kept the focus while hidden', async () => {
    // Otherwise no focus event reaches assistive technology, and a screen reader says only the title.
    const { host, input } = await renderQuick();
    expect(document.activeElement).toBe(input);
    const focused = vi.fn();
    input.addEventListener('focus', focused);
    host.emit('window.focus', true);
    expect(focused).toHaveBeenCalledTimes(1);
    expect(document.activeElement).toBe(input);
  });

  it('hides the window when it loses focus, copying nothing', async () => {
    const clipboard = stubClipboard(async () => {});
    const { host } = await renderQuick();
    host.emit('window.focus', false);
    await waitFor(() => expect(hides(host)).toBe(1));
    // Marked as the answer to that loss, so the shell can let it go if the window was shown since.
    expect(host.callsOf('window.hide')[0].args).toEqual({ after_focus_loss: true });
    expect(clipboard).not.toHaveBeenCalled();
    expect(host.callsOf('load_snippets')).toHaveLength(1);
  });
});
