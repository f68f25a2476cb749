import type { ComponentChildren } from 'preact';
import { useLayoutEffect, useRef } from 'preact/hooks';
import { openUrl } from '../bridge';
import { BrandText } from '../Brand';

interface Props {
  wide?: boolean;
  /** The id of the dialog's title, which names it for assistive technology unless `label` does. */
  titleId: string;
  /** The dialog's name for assistive technology, where its title is not one. */
  label?: string;
  link: { text: string; url: string };
  onClose: () => void;
  /** Where the focus goes back to when this dialog closes and no other dialog is left open. */
  returnFocus?: () => HTMLElement | null | undefined;
  children: ComponentChildren;
}

const focusable = 'a[href], button:not([disabled]), input:not([disabled]), textarea:not([disabled]), [tabindex]:not([tabindex="-1"])';

/** The dialog box that lies on top: the last one in the page. */
function upperBox(): HTMLElement | null {
  const boxes = document.querySelectorAll<HTMLElement>('.modal');
  return boxes.length ? boxes[boxes.length - 1] : null;
}

/**
 * Frame shared by About and Help: backdrop, box, brand mark and the two buttons. A modal dialog to
 * assistive technology; the keyboard stays inside the upper dialog while it is open. No key closes it.
 */
export function Modal({ wide, titleId, label, link, onClose, returnFocus, children }: Props) {
  const box = useRef<HTMLDivElement>(null);
  const opened = useRef(returnFocus);
  opened.current = returnFocus;

  const open = () => {
    openUrl(link.url).catch((error: unknown) => console.error('openUrl', error));
  };

  useLayoutEffect(() => {
    const own = box.current!;
    // A dialog that opens beneath another (About while Help is open) leaves the focus above it.
    if (upperBox() === own) own.focus();

    const onKey = (event: KeyboardEvent) => {
      // GTK turns Shift+Tab into another key, which the engine names "Unidentified": its code stays Tab.
      const tab = event.key === 'Tab' || event.code === 'Tab';
      if (!tab || upperBox() !== own) return;
      const stops = [...own.querySelectorAll<HTMLElement>(focusable)];
      if (stops.length === 0) return;
      const first = stops[0];
      const last = stops[stops.length - 1];
      const at = document.activeElement;
      const inside = at instanceof Node && own.contains(at);
      if (event.shiftKey && (!inside || at === first || at === own)) {
        event.preventDefault();
        last.focus();
      } else if (!event.shiftKey && (!inside || at === last)) {
        event.preventDefault();
        first.focus();
      }
    };
    // Focus that lands behind the upper dialog (a click, the window regaining focus) is brought back.
    const onFocusIn = (event: FocusEvent) => {
      if (upperBox() === own && event.target instanceof Node && !own.contains(event.target)) own.focus();
    };
    document.addEventListener('keydown', onKey);
    document.addEventListener('focusin', onFocusIn);
    return () => {
      document.removeEventListener('keydown', onKey);
      document.removeEventListener('focusin', onFocusIn);
      const other = [...document.querySelectorAll<HTMLElement>('.modal')].filter((b) => b !== own).pop();
      if (other) other.focus();
      else opened.current?.()?.focus();
    };
  }, []);

  return (
    <div class="modal__backdrop" onClick={onClose}>
      <div
        ref={box}
        class={wide ? 'modal modal--wide' : 'modal'}
        role="dialog"
        aria-modal="true"
        aria-label={label}
        aria-labelledby={label === undefined ? titleId : undefined}
        tabIndex={-1}
        onClick={(event) => event.stopPropagation()}
      >
        <div class="brand" aria-hidden="true">
          <BrandText />
          <span class="brand__dot" />
        </div>
        {children}
        <div class="modal__cta">
          <button type="button" class="btn btn--primary btn--sm" onClick={open}>
            {link.text}
          </button>
          <button type="button" class="btn btn--ghost btn--sm" onClick={onClose}>
            Cerrar
          </button>
        </div>
      </div>
    </div>
  );
}
