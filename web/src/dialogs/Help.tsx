import { makerDomain, productPage } from '../identity';
import { pagePlatform, type PagePlatform } from '../platform';
import { Modal } from './Modal';

interface Props {
  onClose: () => void;
  returnFocus?: () => HTMLElement | null | undefined;
  /** Which system the guide speaks of; the build's own unless a test asks for another. */
  platform?: PagePlatform;
}

/** Where Quillbox's icon sits, said the way each system's users know it. */
export function trayParagraph(platform: PagePlatform): string {
  return platform === 'windows'
    ? 'Quillbox vive en la bandeja de Windows (junto al reloj). ' +
        'Click derecho sobre el icono para pausar la expansión, abrir el gestor o salir.'
    : 'Quillbox vive en la bandeja del sistema, en el panel del escritorio. ' +
        'Click derecho sobre el icono para pausar la expansión, abrir el gestor o salir.';
}

// Runs are written as string literals so that their edge spaces survive JSX.
export function Help({ onClose, returnFocus, platform = pagePlatform }: Props) {
  return (
    <Modal
      wide
      titleId="help-title"
      link={{ text: `Manual completo en ${makerDomain}`, url: productPage }}
      onClose={onClose}
      returnFocus={returnFocus}
    >
      <h2 id="help-title" class="help__title">Cómo se usa</h2>
      <section class="help__section">
        <h3>1. Crea un snippet</h3>
        <p>
          {'Pulsa '}
          <strong>+ Nuevo snippet</strong>
          {' arriba a la derecha. Define una '}
          <em>abreviatura corta</em>
          {' (por ejemplo, '}
          <code>;email</code>
          {'), ponle un nombre para encontrarlo después, y escribe el'}
          <em>{' contenido'}</em>
          {' que quieres que se inserte.'}
        </p>
      </section>
      <section class="help__section">
        <h3>2. Búsqueda rápida desde cualquier programa</h3>
        <p>
          {'En cualquier momento, pulsa '}
          <kbd>Ctrl</kbd>
          {' + '}
          <kbd>Espacio</kbd>
          {'. Aparece una ventana de búsqueda. Escribe parte de la abreviatura o del nombre, ' +
            'navega con las flechas y pulsa '}
          <kbd>Enter</kbd>
          {': el contenido se copia al portapapeles. Pega donde quieras con '}
          <kbd>Ctrl</kbd>
          {' + '}
          <kbd>V</kbd>
          {'.'}
        </p>
        <p class="help__hint">
          <kbd>Esc</kbd>
          {' cierra la ventana de búsqueda sin copiar nada.'}
        </p>
      </section>
      <section class="help__section">
        <h3>3. Variables dinámicas</h3>
        <p>
          {'Puedes incluir '}
          <em>huecos</em>
          {' en el contenido del snippet:'}
        </p>
        {/* Without bullets the engine would no longer call it a list. */}
        <ul class="help__list" role="list">
          <li>
            <code>{'{fecha}'}</code>
            {' — la fecha de hoy.'}
          </li>
          <li>
            <code>{'{hora}'}</code>
            {' — la hora actual.'}
          </li>
          <li>
            <code>{'{rellenar:lo que sea}'}</code>
            {' — un hueco que rellenas al vuelo cuando uses el snippet.'}
          </li>
          <li>
            <code>{'{cursor}'}</code>
            {' — dónde quieres que quede el cursor tras pegar el snippet.'}
          </li>
        </ul>
      </section>
      <section class="help__section">
        <h3>4. Bandeja del sistema</h3>
        <p>{trayParagraph(platform)}</p>
      </section>
      <section class="help__section">
        <h3>Atajos</h3>
        <table class="help__table">
          <tbody>
            <tr>
              <td>
                <kbd>Ctrl</kbd>
                {' + '}
                <kbd>Espacio</kbd>
              </td>
              <td>Abre la búsqueda rápida</td>
            </tr>
            <tr>
              <td>
                <kbd>↑</kbd>
                {' / '}
                <kbd>↓</kbd>
              </td>
              <td>Navegar entre resultados</td>
            </tr>
            <tr>
              <td>
                <kbd>Enter</kbd>
              </td>
              <td>Copiar al portapapeles y cerrar</td>
            </tr>
            <tr>
              <td>
                <kbd>Esc</kbd>
              </td>
              <td>Cerrar sin copiar</td>
            </tr>
          </tbody>
        </table>
      </section>
    </Modal>
  );
}
