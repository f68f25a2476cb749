// jsdom lays nothing out. This gives the manager's sidebar the geometry a window would: a viewport
// of `viewHeight` pixels scrolled by scrollTop (clamped to what the list holds, as the engine does),
// the list `listOffset` pixels below the sidebar's top, and rows of the list's fixed height.
import { fireEvent } from '@testing-library/preact';
import { vi } from 'vitest';
import { rowHeight } from '../manager/RowList';

export interface SidebarLayout {
  sidebar(): HTMLElement;
  /** Scrolls the sidebar to `top` and delivers its scroll event. */
  scrollTo(top: number): void;
  /** The rows' positions in the whole list, from where each drawn row lies. */
  drawnIndexes(): number[];
  /** The rows wholly inside the viewport, by position. */
  inView(): [number, number];
}

const px = (value: string) => Number.parseFloat(value) || 0;

export function fakeSidebarLayout(viewHeight = 680, listOffset = 60): SidebarLayout {
  const isSidebar = (e: Element) => e.classList.contains('sidebar');
  const listOf = (sidebar: Element) => sidebar.querySelector<HTMLElement>(':scope > .list');
  const listHeight = (list: HTMLElement | null) =>
    list
      ? px(list.style.paddingTop) + px(list.style.paddingBottom) + list.querySelectorAll('.list__item').length * rowHeight
      : 0;
  const scrollTop = Object.getOwnPropertyDescriptor(Element.prototype, 'scrollTop')!;
  const clientHeight = Object.getOwnPropertyDescriptor(Element.prototype, 'clientHeight')!;
  const rect = Element.prototype.getBoundingClientRect;

  const storedTop = (e: Element) => scrollTop.get!.call(e) as number;
  const clampedTop = (sidebar: Element) => {
    const max = Math.max(0, listOffset + listHeight(listOf(sidebar)) - viewHeight);
    return Math.max(0, Math.min(storedTop(sidebar), max));
  };
  // A list that got shorter takes the position back for good, as the engine does.
  vi.spyOn(Element.prototype, 'scrollTop', 'get').mockImplementation(function (this: Element) {
    if (!isSidebar(this)) return storedTop(this);
    const top = clampedTop(this);
    scrollTop.set!.call(this, top);
    return top;
  });
  vi.spyOn(Element.prototype, 'scrollTop', 'set').mockImplementation(function (this: Element, top: number) {
    scrollTop.set!.call(this, top);
    if (isSidebar(this)) scrollTop.set!.call(this, clampedTop(this));
  });
  vi.spyOn(Element.prototype, 'clientHeight', 'get').mockImplementation(function (this: Element) {
    return isSidebar(this) ? viewHeight : (clientHeight.get!.call(this) as number);
  });
  vi.spyOn(Element.prototype, 'getBoundingClientRect').mockImplementation(function (this: Element) {
    const sidebar = this.closest('.sidebar');
    if (!sidebar) return rect.call(this);
    const listTop = listOffset - clampedTop(sidebar);
    let top = 0;
    let height = viewHeight;
    if (this.classList.contains('list')) {
      top = listTop;
      height = listHeight(this as HTMLElement);
    } else if (this.classList.contains('list__item')) {
      const list = this.parentElement as HTMLElement;
      top = listTop + px(list.style.paddingTop) + [...list.children].indexOf(this) * rowHeight;
      height = rowHeight;
    }
    return DOMRect.fromRect({ x: 0, y: top, width: 320, height });
  });

  const sidebar = () => document.querySelector<HTMLElement>('.sidebar')!;
  return {
    sidebar,
    scrollTo(top) {
      sidebar().scrollTop = top;
      fireEvent.scroll(sidebar());
    },
    drawnIndexes() {
      const list = listOf(sidebar());
      if (!list) return [];
      const first = Math.round(px(list.style.paddingTop) / rowHeight);
      return [...list.querySelectorAll('.list__item')].map((_, i) => first + i);
    },
    inView() {
      const top = clampedTop(sidebar()) - listOffset;
      return [Math.max(0, Math.ceil(top / rowHeight)), Math.floor((top + viewHeight) / rowHeight)];
    },
  };
}
