import { useLayoutEffect, useMemo, useRef, useState } from 'preact/hooks';
import { hideWindow, onFocusChanged } from '../bridge';
import { BrandText } from '../Brand';
import { loadSnippets, quickResults, type Snippet } from '../snippets';

function hide(afterFocusLoss = false): Promise<void> {
  // A failed hide leaves the window up; there is no one to tell.
  return hideWindow(afterFocusLoss).catch(() => {});
}

/** A key that types a character: the box takes it wherever focus was. */
function typesText(event: KeyboardEvent): boolean {
  return [...event.key].length === 1 && !event.ctrlKey && !event.metaKey && !event.altKey;
}

/** How many results there are, as a screen reader says it. */
export function resultCount(count: number): string {
  if (count === 0) return 'Sin resultados';
  return count === 1 ? '1 resultado' : `${count} resultados`;
}

export function Quick() {
  const [snippets, setSnippets] = useState<Snippet[]>([]);
  const [query, setQuery] = useState('');
  const [selected, setSelected] = useState(0);
  const box = useRef<HTMLInputElement>(null);
  const list = useRef<HTMLUListElement>(null);
  // Set by every change of the highlight that the pointer did not make: the next render scrolls the
  // highlighted row into view. Hover leaves the list where it is.
  const reveal = useRef(false);
  // Where the pointer was at its last event, or null after the keys moved the highlight. Scrolling the
  // list under a resting pointer makes the web view report the pointer again at the same spot; only
  // a real move may take the highlight from the keys.
  const pointer = useRef<{ x: number; y: number } | null>(null);

  const results = useMemo(() => quickResults(snippets, query), [snippets, query]);

  const copy = async (snippet: Snippet) => {
    try {
      await navigator.clipboard.writeText(snippet.content);
    } catch (error) {
      console.error('clipboard', error);
    }
    await hide();
  };

  const select = (index: number | ((index: number) => number)) => {
    reveal.current = true;
    pointer.current = null;
    setSelected(index);
  };

  // The document hears the keys, so they act the same wherever focus is in the page.
  const onKeyDown = (event: KeyboardEvent) => {
    if (event.isComposing) return;
    switch (event.key) {
      case 'Escape':
        void hide();
        return;
      case 'ArrowDown':
        event.preventDefault();
        select((index) => Math.max(0, Math.min(index + 1, results.length - 1)));
        return;
      case 'ArrowUp':
        event.preventDefault();
        select((index) => Math.max(index - 1, 0));
        return;
      case 'Enter': {
        const snippet = results[selected];
        if (snippet) {
          event.preventDefault();
          void copy(snippet);
        }
        return;
      }
    }
    const input = box.current;
    if (input && event.target !== input && typesText(event)) {
      // Typed elsewhere in the page: the character goes where the box's caret was.
      event.preventDefault();
      const start = input.selectionStart ?? input.value.length;
      const end = input.selectionEnd ?? start;
      input.focus();
      input.setRangeText(event.key, start, end, 'end');
      setQuery(input.value);
      select(0);
    }
  };
  // The listener stays put; it reads the latest render's handler.
  const keys = useRef(onKeyDown);
  keys.current = onKeyDown;

  // The box already has the focus while the window is hidden: focused again, it would tell
  // assistive technology nothing, and a screen reader would hear only the window's title.
  const focusBox = () => {
    const input = box.current;
    if (!input) return;
    if (document.activeElement === input) input.blur();
    input.focus();
  };

  // A layout effect runs with the first render; a plain one waits for a painted frame, and the
  // hidden window never paints, so the first load would wait for Preact's fallback timer.
  useLayoutEffect(() => {
    let mounted = true;
    // Loads are not numbered: whichever answers last wins.
    const load = () => {
      loadSnippets().then((list) => mounted && setSnippets(list));
    };
    load();
    const stop = onFocusChanged((focused) => {
      if (!focused) {
        void hide(true);
        return;
      }
      load();
      setQuery('');
      select(0);
      focusBox();
    });
    stop.catch((error: unknown) => console.error('listen', error));
    box.current?.focus();

    const onKey = (event: KeyboardEvent) => keys.current(event);
    // A press on the head, which is also the drag handle, leaves the focus in the box, so neither a
    // click there nor a drag of the window takes the keys away from it.
    const onPress = (event: MouseEvent) => {
      if (event.target instanceof Element && event.target.closest('.quick__head')) event.preventDefault();
    };
    const refocus = () => {
      if (document.activeElement !== box.current) box.current?.focus();
    };
    document.addEventListener('keydown', onKey);
    document.addEventListener('mousedown', onPress);
    document.addEventListener('mouseup', refocus);
    window.addEventListener('focus', refocus);
    return () => {
      mounted = false;
      stop.then((end) => end()).catch(() => {});
      document.removeEventListener('keydown', onKey);
      document.removeEventListener('mousedown', onPress);
      document.removeEventListener('mouseup', refocus);
      window.removeEventListener('focus', refocus);
    };
  }, []);

  // Keyed changes of the highlight bring its row into view at the nearest edge, without animation.
  useLayoutEffect(() => {
    if (!reveal.current) return;
    reveal.current = false;
    list.current?.querySelector('.quick__item--active')?.scrollIntoView({ block: 'nearest' });
  }, [selected, results]);

  const hover = (index: number) => (event: MouseEvent) => {
    const last = pointer.current;
    pointer.current = { x: event.screenX, y: event.screenY };
    if (last && (last.x !== event.screenX || last.y !== event.screenY)) setSelected(index);
  };

  return (
    <div class="quick">
      {/* The window is borderless: its head is the handle that moves it. */}
      <div class="quick__head" data-app-region="drag">
        <BrandText />
        {/* A bare span in a row would be left out of the accessibility tree. */}
        <span class="quick__hint" role="paragraph">
          Esc para cerrar · Enter copia
        </span>
      </div>
      {/* The box keeps the focus and points assistive technology at the highlighted row. */}
      <input
        ref={box}
        type="search"
        class="quick__input"
        role="combobox"
        aria-autocomplete="list"
        aria-expanded={results.length > 0}
        aria-controls={results.length > 0 ? 'quick-results' : undefined}
        aria-activedescendant={selected < results.length ? `quick-result-${selected}` : undefined}
        placeholder="Busca abreviatura o nombre…"
        value={query}
        onInput={(event) => {
          setQuery(event.currentTarget.value);
          select(0);
        }}
      />
      {/* Read out as the results change; not shown. */}
      <div class="quick__status" role="status">
        {resultCount(results.length)}
      </div>
      {results.length === 0 ? (
        <div class="quick__empty">Sin resultados</div>
      ) : (
        <ul class="quick__list" ref={list} id="quick-results" role="listbox" aria-label="Resultados">
          {results.map((snippet, index) => (
            <li
              key={`${index}:${snippet.id}`}
              id={`quick-result-${index}`}
              role="option"
              aria-selected={index === selected}
              class={index === selected ? 'quick__item quick__item--active' : 'quick__item'}
              onMouseEnter={hover(index)}
              onMouseMove={hover(index)}
              onClick={() => void copy(snippet)}
            >
              <span class="quick__abbr">{snippet.abbreviation || '—'}</span>
              <span class="quick__name">{snippet.name || 'Sin nombre'}</span>
            </li>
          ))}
        </ul>
      )}
    </div>
  );
}
