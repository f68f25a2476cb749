import type { Ref } from 'preact';
import { useLayoutEffect, useMemo, useRef, useState } from 'preact/hooks';
import { listen, openUrl, type Stop } from '../bridge';
import { BrandText } from '../Brand';
import { About } from '../dialogs/About';
import { Help } from '../dialogs/Help';
import { makerDomain, productPage } from '../identity';
import { Notice } from '../Notice';
import {
  filterSnippets,
  isContentFault,
  loadStore,
  newSnippet,
  saveSnippetsAfterFrame,
  withContentBlocks,
  type KeptCopy,
  type Snippet,
} from '../snippets';
import { BigText, bigTextFrom, bigTextUntil, caretOffset } from './BigText';
import { RowList } from './RowList';

type EditableField = 'abbreviation' | 'group' | 'name' | 'content';

/** Lets go of a listener once its subscription settles, even if that is after unmount. */
function release(stop: Promise<Stop>): void {
  stop.then((end) => end()).catch(() => {});
}

/**
 * What the user is told when the store could not be read; a copy is promised only where a save
 * makes one, and named once the save says which.
 */
function loadNotice(error: string, saved: boolean, copy: string | null): string {
  if (copy !== null) return `No se pudo leer snippets.json. Se conservó una copia junto a él: ${copy}.`;
  if (!isContentFault(error)) return 'No se pudo leer snippets.json.';
  return saved
    ? 'No se pudo leer snippets.json. Se conservó una copia junto a él.'
    : 'No se pudo leer snippets.json. Al guardar, se conservará una copia junto a él.';
}

/** What the user is told when a save set aside a version of the store that this window never showed. */
function keptNotice(kept: KeptCopy): string {
  const before = kept.kind === 'invalid' ? 'el archivo anterior, que no se podía leer,' : 'la versión anterior';
  return (
    'snippets.json había cambiado fuera de Quillbox. Se guardó tu lista, y ' +
    `${before} se conservó junto a él: ${kept.file}.`
  );
}

const tabStopSelector =
  'a[href], button:not([disabled]), input:not([disabled]), textarea:not([disabled]), [tabindex]:not([tabindex="-1"])';

/**
 * Tab and Shift+Tab, where the engine's own move goes wrong: from the last stop to the first and
 * back (left to the engine, the focus would leave the page for one stop on nothing), and into the
 * list (which the engine would scroll so that the search box leaves the view). An open dialog keeps
 * the keys to itself.
 */
function moveTab(event: KeyboardEvent, root: HTMLElement | null, list: RowList | null): void {
  // GTK turns Shift+Tab into another key, which the engine names "Unidentified": its code stays Tab.
  const tab = event.key === 'Tab' || event.code === 'Tab';
  if (!tab || !root || event.ctrlKey || event.altKey || event.metaKey || root.querySelector('.modal')) return;
  const stops = [...root.querySelectorAll<HTMLElement>(tabStopSelector)];
  const at = stops.indexOf(document.activeElement as HTMLElement);
  if (at < 0) return;
  const next = stops[(at + (event.shiftKey ? stops.length - 1 : 1)) % stops.length];
  const wraps = event.shiftKey ? at === 0 : at === stops.length - 1;
  const intoList = list !== null && next.getAttribute('role') === 'listbox';
  if (!wraps && !intoList) return;
  event.preventDefault();
  if (intoList) list.focusList();
  else next.focus();
}

/** What the search found, as a screen reader says it; nothing while there is no search. */
export function searchStatus(search: string, found: number): string {
  if (search.trim() === '') return '';
  if (found === 0) return 'Sin resultados.';
  return found === 1 ? '1 resultado' : `${found} resultados`;
}

interface TextFieldProps {
  label: string;
  value: string;
  onInput: (event: Event) => void;
  placeholder?: string;
  inputRef?: Ref<HTMLInputElement>;
}

/** One labelled line of the editor; the label is also the box's accessible name. */
function TextField({ label, value, onInput, placeholder, inputRef }: TextFieldProps) {
  return (
    <div class="field">
      <label class="field__label">{label}</label>
      <input
        ref={inputRef}
        type="text"
        class="field__input"
        aria-label={label}
        placeholder={placeholder}
        value={value}
        onInput={onInput}
      />
    </div>
  );
}

interface ManagerProps {
  /** The largest list drawn in full; the default is the measured one. */
  listLimit?: number;
}

export function Manager({ listLimit }: ManagerProps = {}) {
  const [snippets, setSnippets] = useState<Snippet[]>([]);
  // Edits can arrive faster than renders; each builds on the latest list, not on a stale render.
  const current = useRef<Snippet[]>([]);
  // A change made before the store arrives would be saved over the whole store.
  const loaded = useRef(false);
  const [selectedId, setSelectedId] = useState<string | null>(null);
  const [search, setSearch] = useState('');
  const [aboutOpen, setAboutOpen] = useState(false);
  const [helpOpen, setHelpOpen] = useState(false);
  // What opened each dialog, which takes the focus back when it closes.
  const aboutOpener = useRef<HTMLElement | null>(null);
  const helpOpener = useRef<HTMLElement | null>(null);
  const aboutShown = useRef(false);
  const app = useRef<HTMLDivElement>(null);
  const searchBox = useRef<HTMLInputElement>(null);
  const rowList = useRef<RowList>(null);
  const abbreviationBox = useRef<HTMLInputElement>(null);
  // Set by "+ Nuevo snippet": the next render puts the focus in "Abreviatura".
  const focusNew = useRef(false);
  // Set by "Eliminar", which goes with the editor: the row that took the deleted one's place.
  const focusAfterDelete = useRef<number | null>(null);
  // The failure of the latest save that has answered, or null once one succeeded.
  const [saveError, setSaveError] = useState<string | null>(null);
  const saveCount = useRef(0);
  const lastAnswered = useRef(0);
  // Why the store could not be read: the list then starts empty and must not pass for an empty store.
  const [loadError, setLoadError] = useState<string | null>(null);
  const [savedOnce, setSavedOnce] = useState(false);
  // The latest copy a save kept aside, told once: a later copy takes its place in the notice.
  const [kept, setKept] = useState<KeptCopy | null>(null);
  // Whether the selected snippet's content is edited in blocks (a big one), and where the caret
  // goes in the editor that takes over when that changes while the focus is in it.
  const bigContent = useRef<{ id: string | null; big: boolean }>({ id: null, big: false });
  const contentBox = useRef<HTMLTextAreaElement>(null);
  const caretToCarry = useRef<number | null>(null);

  // A layout effect runs with the first render; a plain one waits for a painted frame, which puts
  // the store ~100 ms late at start-up.
  useLayoutEffect(() => {
    let mounted = true;
    loadStore().then(({ snippets: list, error }) => {
      if (!mounted) return;
      loaded.current = true;
      current.current = list;
      setSnippets(list);
      setLoadError(error);
    });
    // The tray opened it: the focus comes back to the search box.
    const stop = listen('quillbox://show-about', () => openAbout(searchBox.current));
    stop.catch((error: unknown) => console.error('listen', error));
    // The keyboard starts where a user starts: in the search box.
    searchBox.current?.focus();
    const onKey = (event: KeyboardEvent) => moveTab(event, app.current, rowList.current);
    document.addEventListener('keydown', onKey);
    return () => {
      mounted = false;
      release(stop);
      document.removeEventListener('keydown', onKey);
    };
  }, []);

  useLayoutEffect(() => {
    if (focusNew.current) {
      focusNew.current = false;
      abbreviationBox.current?.focus();
    }
    // A big editor that took over has used it already (a child's effect runs first).
    if (caretToCarry.current !== null) {
      contentBox.current?.focus();
      contentBox.current?.setSelectionRange(caretToCarry.current, caretToCarry.current);
      caretToCarry.current = null;
    }
    if (focusAfterDelete.current !== null) {
      const index = focusAfterDelete.current;
      focusAfterDelete.current = null;
      if (rowList.current) rowList.current.focusRow(index);
      else searchBox.current?.focus();
    }
  });

  const filtered = useMemo(() => filterSnippets(snippets, search), [snippets, search]);
  const selected = selectedId === null ? undefined : snippets.find((s) => s.id === selectedId);
  let big = false;
  if (selected) {
    const was = bigContent.current.id === selected.id && bigContent.current.big;
    big = selected.content.length >= (was ? bigTextUntil : bigTextFrom);
    if (was !== big && bigContent.current.id === selected.id) {
      // The other editor takes over with the caret where it was, if it had the focus.
      const from = was ? null : contentBox.current;
      if (from && document.activeElement === from) caretToCarry.current = from.selectionStart;
    }
    bigContent.current = { id: selected.id, big };
  }

  // Every change goes to the shell with the whole list, right after the frame that shows it; saves
  // are not awaited.
  const commit = (list: Snippet[]) => {
    current.current = list;
    setSnippets(list);
    const number = ++saveCount.current;
    saveSnippetsAfterFrame(list).then(({ error, kept: copy }) => {
      // A copy is news whichever reply brings it.
      if (copy !== null) setKept(copy);
      // Replies come in order, but an older one must never hide what a newer one said.
      if (number < lastAnswered.current) return;
      lastAnswered.current = number;
      setSaveError(error);
      if (error === null) setSavedOnce(true);
    });
  };

  const create = () => {
    if (!loaded.current) return;
    const snippet = newSnippet();
    commit([snippet, ...current.current]);
    setSelectedId(snippet.id);
    focusNew.current = true;
  };

  // Opening an open dialog changes nothing, the element it goes back to included.
  function openAbout(opener: HTMLElement | null) {
    if (aboutShown.current) return;
    aboutShown.current = true;
    aboutOpener.current = opener;
    setAboutOpen(true);
  }
  const closeAbout = () => {
    aboutShown.current = false;
    setAboutOpen(false);
  };
  const openHelp = (opener: HTMLElement | null) => {
    if (!helpOpen) helpOpener.current = opener;
    setHelpOpen(true);
  };

  const edit = (field: EditableField, text: string, blocks?: readonly string[]) => {
    const id = selectedId;
    if (id === null || !current.current.some((s) => s.id === id)) return;
    const modified = new Date().toISOString();
    const changed = (s: Snippet) => {
      const next = { ...s, [field]: text, modified };
      return blocks ? withContentBlocks(next, blocks) : next;
    };
    commit(current.current.map((s) => (s.id === id ? changed(s) : s)));
  };

  const remove = () => {
    const id = selectedId;
    if (id === null || !current.current.some((s) => s.id === id)) return;
    focusAfterDelete.current = Math.max(0, filtered.findIndex((s) => s.id === id));
    commit(current.current.filter((s) => s.id !== id));
    setSelectedId(null);
  };

  const openProductPage = () => {
    openUrl(productPage).catch((error: unknown) => console.error('openUrl', error));
  };

  const editBig = (text: string, editor: HTMLElement, blocks: readonly string[]) => {
    if (text.length < bigTextUntil && document.activeElement === editor) caretToCarry.current = caretOffset(editor);
    edit('content', text, blocks);
  };

  const input = (field: EditableField) => (event: Event) => edit(field, (event.currentTarget as HTMLInputElement).value);

  return (
    // While a dialog is open the columns do not scroll: the engine would draw their scroll bars over the backdrop.
    <div class={aboutOpen || helpOpen ? 'app app--dialog' : 'app'} ref={app}>
      <header class="header">
        <div class="brand" aria-label="Quillbox">
          <BrandText />
          <span class="brand__dot" />
        </div>
        <div class="header__actions">
          <button type="button" class="btn btn--ghost btn--sm" onClick={(event) => openHelp(event.currentTarget)}>
            Cómo se usa
          </button>
          <button type="button" class="btn btn--ghost btn--sm" onClick={(event) => openAbout(event.currentTarget)}>
            Acerca de
          </button>
          <button type="button" class="btn btn--primary btn--sm" onClick={create}>
            + Nuevo snippet
          </button>
        </div>
      </header>
      <main class="main">
        <aside class="sidebar">
          {loadError !== null && (
            <Notice
              message={loadNotice(loadError, savedOnce, kept?.kind === 'invalid' ? kept.file : null)}
              reason={loadError}
            />
          )}
          {kept !== null && !(loadError !== null && kept.kind === 'invalid') && <Notice message={keptNotice(kept)} />}
          {saveError !== null && (
            <Notice
              message="No se pudo guardar. Los cambios siguen en pantalla y se guardarán con el próximo cambio."
              reason={saveError}
            />
          )}
          <div class="search">
            <input
              ref={searchBox}
              type="search"
              class="search__input"
              placeholder="Buscar abreviatura, nombre o grupo…"
              value={search}
              onInput={(event) => setSearch(event.currentTarget.value)}
              onKeyDown={(event) => {
                if (event.key !== 'ArrowDown' || !rowList.current) return;
                event.preventDefault();
                rowList.current.focusRow(0);
              }}
            />
            {/* Read out as the search changes; not shown. */}
            <div class="search__status" role="status">
              {searchStatus(search, filtered.length)}
            </div>
          </div>
          {filtered.length === 0 ? (
            <p class="empty">{snippets.length === 0 ? 'Aún no hay snippets. Crea el primero.' : 'Sin resultados.'}</p>
          ) : (
            <RowList
              ref={rowList}
              snippets={filtered}
              selectedId={selectedId}
              onSelect={setSelectedId}
              limit={listLimit}
            />
          )}
        </aside>
        <section class="editor">
          {selected ? (
            <>
              <h1 class="editor__title">{selected.name || 'Nuevo snippet'}</h1>
              <div class="field__row">
                <TextField
                  label="Abreviatura"
                  inputRef={abbreviationBox}
                  placeholder=";email"
                  value={selected.abbreviation}
                  onInput={input('abbreviation')}
                />
                <TextField label="Grupo" value={selected.group} onInput={input('group')} />
              </div>
              <TextField label="Nombre" value={selected.name} onInput={input('name')} />
              <div class="field">
                <label class="field__label">Contenido</label>
                {big ? (
                  <BigText
                    label="Contenido"
                    value={selected.content}
                    onInput={editBig}
                    focusAt={caretToCarry.current ?? undefined}
                  />
                ) : (
                  <textarea
                    ref={contentBox}
                    class="field__textarea"
                    aria-label="Contenido"
                    value={selected.content}
                    onInput={input('content')}
                  />
                )}
              </div>
              <div class="editor__actions">
                <button type="button" class="btn btn--danger" onClick={remove}>
                  Eliminar
                </button>
              </div>
            </>
          ) : (
            <div class="empty" style={{ marginTop: '60px' }}>
              Selecciona un snippet o crea uno nuevo para empezar.
            </div>
          )}
        </section>
      </main>
      <footer class="footer">
        {/* A bare span in a row would be left out of the accessibility tree. */}
        <span role="paragraph">{snippets.length === 1 ? '1 snippet' : `${snippets.length} snippets`}</span>
        <button type="button" class="footer__link footer__link--btn" onClick={openProductPage}>
          {makerDomain}
        </button>
      </footer>
      {aboutOpen && <About onClose={closeAbout} returnFocus={() => aboutOpener.current} />}
      {helpOpen && <Help onClose={() => setHelpOpen(false)} returnFocus={() => helpOpener.current} />}
    </div>
  );
}
