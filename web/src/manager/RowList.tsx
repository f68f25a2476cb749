import { Component, createRef } from 'preact';
import type { Snippet } from '../snippets';
import { fullListLimit } from './listLimit';

/** Every row's height in pixels; style.css gives `.list__item` exactly this. */
export const rowHeight = 68;

export { fullListLimit };

// Rows drawn beyond each edge of the visible part, so a scroll of a few rows draws nothing new.
const overscan = 4;

interface RowProps {
  snippet: Snippet;
  index: number;
  count: number;
  active: boolean;
  /** Where the keyboard is in the list. */
  cursor: boolean;
  onSelect: (id: string) => void;
}

/** The id of a row, by its position in the filtered list: what the list points assistive technology at. */
export const rowId = (index: number) => `list-row-${index}`;

// Snippets are never changed in place, so a row whose snippet object and highlight are the same
// as last time renders the same: skip it. (preact/compat's memo would do, but importing compat
// changes how every element of the page is rendered.)
class Row extends Component<RowProps> {
  shouldComponentUpdate(next: RowProps): boolean {
    const { snippet, index, count, active, cursor, onSelect } = this.props;
    return (
      next.snippet !== snippet ||
      next.index !== index ||
      next.count !== count ||
      next.active !== active ||
      next.cursor !== cursor ||
      next.onSelect !== onSelect
    );
  }

  render({ snippet, index, count, active, cursor, onSelect }: RowProps) {
    let classes = active ? 'list__item list__item--active' : 'list__item';
    if (cursor) classes += ' list__item--cursor';
    return (
      <li
        id={rowId(index)}
        class={classes}
        role="option"
        aria-selected={active}
        aria-posinset={index + 1}
        aria-setsize={count}
        // The group is shown in capitals by its style; a screen reader gets it as written.
        aria-label={[snippet.abbreviation || '—', snippet.name || 'Sin nombre', snippet.group].filter(Boolean).join(' ')}
        data-index={index}
        onClick={() => onSelect(snippet.id)}
      >
        {/* The spaces are not laid out in the row's column; they part its three lines for anything
            that reads the row as text, as its name does. */}
        <span class="list__abbr">{snippet.abbreviation || '—'}</span>{' '}
        <span class="list__name">{snippet.name || 'Sin nombre'}</span>{' '}
        <span class="list__group">{snippet.group}</span>
      </li>
    );
  }
}

/**
 * A key per row that stays with its snippet when a filter shifts positions, so rows are kept
 * rather than made again: the id, with the occurrence number for an id the store repeats. Kept per
 * list, as the filtered list is, and made only as far down as rows are drawn: a search key at ten
 * thousand snippets makes the keys of the rows in view, not of every match.
 */
const keysOf = new WeakMap<Snippet[], { keys: string[]; seen: Map<string, number> }>();

function rowKeys(list: Snippet[], upTo: number): string[] {
  let made = keysOf.get(list);
  if (made === undefined) {
    made = { keys: [], seen: new Map() };
    keysOf.set(list, made);
  }
  const { keys, seen } = made;
  for (let i = keys.length; i < upTo; i++) {
    const id = list[i].id;
    const occurrence = seen.get(id) ?? 0;
    seen.set(id, occurrence + 1);
    keys.push(`${occurrence}:${id}`);
  }
  return keys;
}

/** Whether two lists show the same rows: the same snippets, or ones with the same id and shown fields. */
function sameRows(shown: Snippet[], next: Snippet[]): boolean {
  if (shown === next) return true;
  if (shown.length !== next.length) return false;
  for (let i = 0; i < shown.length; i++) {
    const a = shown[i];
    const b = next[i];
    if (a !== b && (a.id !== b.id || a.abbreviation !== b.abbreviation || a.name !== b.name || a.group !== b.group)) {
      return false;
    }
  }
  return true;
}

/** The part of the list in view: its first pixel from the list's top, and how many pixels. */
interface Viewport {
  top: number;
  height: number;
}

/** The scrolling element the list lies in (the sidebar). */
function scrollerOf(list: Element): HTMLElement | null {
  return list.parentElement;
}

function measure(list: Element): Viewport {
  const scroller = scrollerOf(list);
  if (!scroller) return { top: 0, height: 0 };
  const top = scroller.getBoundingClientRect().top + scroller.clientTop - list.getBoundingClientRect().top;
  return { top, height: scroller.clientHeight };
}

/** Rows [first, last) that cover the viewport, with no margin. */
function visibleRows(view: Viewport, count: number): [number, number] {
  // A list that shrank under a deep scroll position is seen from its end, as the engine will clamp it.
  const top = Math.max(0, Math.min(view.top, count * rowHeight - view.height));
  const first = Math.min(count, Math.floor(top / rowHeight));
  const last = Math.min(count, Math.ceil((top + view.height) / rowHeight));
  return [first, Math.max(first, last)];
}

/**
 * Scrolls the list's scroller the least that brings row `index` of the list fully into view, as
 * scrollIntoView({ block: 'nearest' }) would; it works whether or not that row is drawn now.
 */
export function scrollRowIntoView(list: Element, index: number): void {
  const scroller = scrollerOf(list);
  if (!scroller) return;
  const viewTop = scroller.getBoundingClientRect().top + scroller.clientTop;
  const rowTop = list.getBoundingClientRect().top + index * rowHeight;
  const above = viewTop - rowTop;
  const below = rowTop + rowHeight - (viewTop + scroller.clientHeight);
  if (above > 0) scroller.scrollTop -= above;
  else if (below > 0) scroller.scrollTop += Math.min(below, -above);
  else return;
  // The engine sends its scroll event with the next frame; drawing the rows now puts them in that frame.
  scroller.dispatchEvent(new Event('scroll'));
}

interface RowListProps {
  snippets: Snippet[];
  selectedId: string | null;
  onSelect: (id: string) => void;
  /** The largest list drawn in full; fullListLimit unless a test needs the other side. */
  limit?: number;
}

interface RowListState {
  view: Viewport;
  /** The row the keyboard is on, by position; null until the list first takes the focus. */
  cursor: number | null;
}

/** Keys that move the keyboard's row: to a position, from the current one and the rows in a page. */
const moves: Record<string, (at: number, page: number, count: number) => number> = {
  ArrowDown: (at) => at + 1,
  ArrowUp: (at) => at - 1,
  PageDown: (at, page) => at + page,
  PageUp: (at, page) => at - page,
  Home: () => 0,
  End: (_, __, count) => count - 1,
};

/**
 * The `list` of the filtered snippets. Up to `limit` rows every row is in the page; above it, only
 * those in and near view, with padding above and below standing for the others, so the scroll bar,
 * the scroll position and the rows' places are those of the whole list.
 */
export class RowList extends Component<RowListProps, RowListState> {
  state: RowListState = { view: { top: 0, height: 0 }, cursor: null };
  private list = createRef<HTMLUListElement>();
  private scroller: HTMLElement | null = null;
  private resize: ResizeObserver | null = null;
  // The rows drawn by the last render, when it drew only some.
  private drawn: [number, number] | null = null;
  // Set when the list is given the focus on a chosen row (a press on it, focusRow): the focus
  // handler then leaves the keyboard there.
  private placed = false;

  // A keystroke in "Contenido" replaces one snippet, but no row shows the content: comparing the
  // rows' fields costs far less than building and diffing a row for every snippet shown.
  shouldComponentUpdate(next: RowListProps, state: RowListState): boolean {
    const { snippets, selectedId, onSelect, limit } = this.props;
    return (
      state.view !== this.state.view ||
      state.cursor !== this.state.cursor ||
      next.selectedId !== selectedId ||
      next.onSelect !== onSelect ||
      next.limit !== limit ||
      !sameRows(snippets, next.snippets)
    );
  }

  componentDidMount(): void {
    this.scroller = this.list.current && scrollerOf(this.list.current);
    this.scroller?.addEventListener('scroll', this.follow, { passive: true });
    if (typeof ResizeObserver === 'function' && this.scroller) {
      this.resize = new ResizeObserver(this.follow);
      this.resize.observe(this.scroller);
    }
    this.follow();
  }

  componentDidUpdate(previous: RowListProps): void {
    const { snippets, selectedId } = this.props;
    // Another filter: the keyboard starts again from the selected row, or the first.
    if (previous.snippets.length !== snippets.length && this.state.cursor !== null) this.setState({ cursor: null });
    // A newly selected row is brought into view ("+ Nuevo snippet" selects the first).
    if (selectedId !== previous.selectedId && selectedId !== null && this.list.current) {
      const index = snippets.findIndex((s) => s.id === selectedId);
      if (index >= 0) scrollRowIntoView(this.list.current, index);
    }
    // A list that changed length may have moved the scroll position: draw what is now in view.
    this.follow();
  }

  /** Gives the list the focus with the keyboard on row `index` (Down from the search box). */
  focusRow(index: number): void {
    this.moveTo(index);
    this.placed = document.activeElement !== this.list.current;
    // The list is as tall as all its rows: focusing it must not scroll to its top.
    this.list.current?.focus({ preventScroll: true });
  }

  private moveTo(index: number): void {
    const count = this.props.snippets.length;
    if (count === 0) return;
    const cursor = Math.max(0, Math.min(index, count - 1));
    this.setState({ cursor });
    if (this.list.current) scrollRowIntoView(this.list.current, cursor);
  }

  private onFocus = (): void => {
    if (this.placed) {
      this.placed = false;
      return;
    }
    const { snippets, selectedId } = this.props;
    if (this.state.cursor === null || this.state.cursor >= snippets.length) {
      const selected = snippets.findIndex((s) => s.id === selectedId);
      this.moveTo(selected >= 0 ? selected : 0);
    }
  };

  /**
   * Gives the list the focus as Tab would, without the engine's scroll: the list is taller than the
   * view, and the engine would bring its top to the sidebar's, pushing the search box out of sight.
   * The keyboard's row is brought into view all the same.
   */
  focusList(): void {
    this.list.current?.focus({ preventScroll: true });
  }

  private onMouseDown = (event: MouseEvent): void => {
    const row = event.target instanceof Element ? event.target.closest<HTMLElement>('.list__item') : null;
    if (!row) return;
    this.placed = document.activeElement !== this.list.current;
    this.setState({ cursor: Number(row.dataset.index) });
  };

  private onKeyDown = (event: KeyboardEvent): void => {
    const { snippets, onSelect } = this.props;
    const at = this.state.cursor ?? 0;
    if (event.key === 'Enter' || event.key === ' ') {
      event.preventDefault();
      const snippet = snippets[at];
      if (snippet) onSelect(snippet.id);
      return;
    }
    const move = moves[event.key];
    if (!move || event.altKey || event.ctrlKey || event.metaKey) return;
    event.preventDefault();
    const scroller = this.list.current && scrollerOf(this.list.current);
    const page = Math.max(1, Math.floor((scroller?.clientHeight ?? 0) / rowHeight) - 1);
    this.moveTo(move(at, page, snippets.length));
  };

  componentWillUnmount(): void {
    this.scroller?.removeEventListener('scroll', this.follow);
    this.resize?.disconnect();
  }

  private windowed(): boolean {
    return this.props.snippets.length > (this.props.limit ?? fullListLimit);
  }

  /** Draws again only when rows in view are not drawn yet. */
  private follow = (): void => {
    const list = this.list.current;
    if (!list || !this.windowed()) return;
    const view = measure(list);
    const [first, last] = visibleRows(view, this.props.snippets.length);
    const drawn = this.drawn;
    if (drawn && first >= drawn[0] && last <= drawn[1]) return;
    this.setState({ view });
  };

  render({ snippets, selectedId, onSelect }: RowListProps) {
    const cursor = this.state.cursor;
    let from = 0;
    let to = snippets.length;
    let padding: { paddingTop: string; paddingBottom: string } | undefined;
    if (this.windowed()) {
      const [first, last] = visibleRows(this.state.view, snippets.length);
      from = Math.max(0, first - overscan);
      to = Math.min(snippets.length, last + overscan);
      padding = { paddingTop: `${from * rowHeight}px`, paddingBottom: `${(snippets.length - to) * rowHeight}px` };
      this.drawn = [from, to];
    } else {
      this.drawn = null;
    }
    const keys = rowKeys(snippets, to);
    const rows = [];
    for (let i = from; i < to; i++) {
      const s = snippets[i];
      rows.push(
        <Row
          key={keys[i]}
          snippet={s}
          index={i}
          count={snippets.length}
          active={s.id === selectedId}
          cursor={i === cursor}
          onSelect={onSelect}
        />,
      );
    }
    return (
      // One tab stop: the arrows move through the rows, Enter or Space selects one.
      <ul
        class="list"
        ref={this.list}
        role="listbox"
        aria-label="Snippets"
        tabIndex={0}
        aria-activedescendant={cursor !== null && cursor >= from && cursor < to ? rowId(cursor) : undefined}
        onFocus={this.onFocus}
        onMouseDown={this.onMouseDown}
        onKeyDown={this.onKeyDown}
        style={padding ?? { paddingTop: '', paddingBottom: '' }}
      >
        {rows}
      </ul>
    );
  }
}
