import { useLayoutEffect, useMemo, useRef, useState } from 'preact/hooks';
import { hideWindow, onFocusChanged } from '../bridge';
import { BrandText } from '../Brand';
import { loadSnippets, quickResults, type Snippet } from '../snippets';

function hide(): Promise<void> {
  // A failed hide leaves the window up; there is no one to tell.
  return hideWindow().catch(() => {});
}

export function Quick() {
  const [snippets, setSnippets] = useState<Snippet[]>([]);
  const [query, setQuery] = useState('');
  const [selected, setSelected] = useState(0);
  const box = useRef<HTMLInputElement>(null);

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
        void hide();
        return;
      }
      load();
      setQuery('');
      setSelected(0);
      box.current?.focus();
    });
    stop.catch((error: unknown) => console.error('listen', error));
    box.current?.focus();
    return () => {
      mounted = false;
      stop.then((end) => end()).catch(() => {});
    };
  }, []);

  const results = useMemo(() => quickResults(snippets, query), [snippets, query]);

  const copy = async (snippet: Snippet) => {
    try {
      await navigator.clipboard.writeText(snippet.content);
    } catch (error) {
      console.error('clipboard', error);
    }
    await hide();
  };

  const onKeyDown = (event: KeyboardEvent) => {
    switch (event.key) {
      case 'Escape':
        void hide();
        break;
      case 'ArrowDown':
        event.preventDefault();
        setSelected((index) => Math.max(0, Math.min(index + 1, results.length - 1)));
        break;
      case 'ArrowUp':
        event.preventDefault();
        setSelected((index) => Math.max(index - 1, 0));
        break;
      case 'Enter': {
        const snippet = results[selected];
        if (snippet) {
          event.preventDefault();
          void copy(snippet);
        }
        break;
      }
    }
  };

  return (
    <div class="quick">
      {/* The window is borderless: its head is the handle that moves it. */}
      <div class="quick__head" data-app-region="drag">
        <BrandText />
        <span class="quick__hint">Esc para cerrar · Enter copia</span>
      </div>
      <input
        ref={box}
        type="search"
        class="quick__input"
        placeholder="Busca abreviatura o nombre…"
        value={query}
        onInput={(event) => {
          setQuery(event.currentTarget.value);
          setSelected(0);
        }}
        onKeyDown={onKeyDown}
      />
      {results.length === 0 ? (
        <div class="quick__empty">Sin resultados</div>
      ) : (
        <ul class="quick__list">
          {results.map((snippet, index) => (
            <li
              key={`${index}:${snippet.id}`}
              class={index === selected ? 'quick__item quick__item--active' : 'quick__item'}
              onMouseEnter={() => setSelected(index)}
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
