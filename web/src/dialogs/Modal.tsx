import type { ComponentChildren } from 'preact';
import { openUrl } from '../bridge';
import { BrandText } from '../Brand';

interface Props {
  wide?: boolean;
  link: { text: string; url: string };
  onClose: () => void;
  children: ComponentChildren;
}

/** Frame shared by About and Help: backdrop, box, brand mark and the two buttons. No key closes it. */
export function Modal({ wide, link, onClose, children }: Props) {
  const open = () => {
    openUrl(link.url).catch((error: unknown) => console.error('openUrl', error));
  };
  return (
    <div class="modal__backdrop" onClick={onClose}>
      <div class={wide ? 'modal modal--wide' : 'modal'} onClick={(event) => event.stopPropagation()}>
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
