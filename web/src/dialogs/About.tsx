import { useEffect, useState } from 'preact/hooks';
import { invoke } from '../bridge';
import { makerDomain } from '../identity';
import { Modal } from './Modal';

interface AboutInfo {
  version: string;
  license: string;
  copyright: string;
  website: string;
}

interface Props {
  onClose: () => void;
  returnFocus?: () => HTMLElement | null | undefined;
}

/** Asks the shell afresh at every opening and shows nothing until it answers. */
export function About({ onClose, returnFocus }: Props) {
  const [info, setInfo] = useState<AboutInfo | null>(null);

  useEffect(() => {
    let mounted = true;
    invoke<AboutInfo>('about_info').then(
      (result) => mounted && setInfo(result),
      // Nothing is shown on failure; closing lets the next opening try again
      // rather than leaving an invisible dialog that can never be reopened.
      () => mounted && onClose(),
    );
    return () => {
      mounted = false;
    };
  }, []);

  if (!info) return null;
  return (
    <Modal
      titleId="about-title"
      // Its title is a slogan: a screen reader announces the dialog for what it is.
      label="Acerca de Quillbox"
      link={{ text: `Ver en ${makerDomain}`, url: info.website }}
      onClose={onClose}
      returnFocus={returnFocus}
    >
      <h2 id="about-title" class="modal__title">Hecho para resolver, compartido para ayudar.</h2>
      <p class="modal__sub">
        {'Quillbox nace de un problema real: escribir lo mismo cien veces al día. ' +
          'Lo construí para mí; lo comparto porque puede ahorrarte tiempo a ti también.'}
      </p>
      <div class="modal__meta">
        <span role="paragraph">
          <strong>Versión:</strong>
          {' '}
          {info.version}
        </span>
        <span role="paragraph">
          <strong>Licencia:</strong>
          {' '}
          {info.license}
        </span>
        <span role="paragraph">
          <strong>{info.copyright}</strong>
        </span>
      </div>
    </Modal>
  );
}
