import { fireEvent, render, screen } from '@testing-library/preact';
import { expect, it, vi } from 'vitest';
import { installFakeHost } from '../test/fakeHost';
import { Help } from './Help';

// Written out by hand from the guide's wording: every run, every edge space.
const guide = [
  '<div class="modal modal--wide" role="dialog" aria-modal="true" aria-labelledby="help-title" tabindex="-1">',
  '<div class="brand" aria-hidden="true"><span class="brand__text">quill<span class="brand__accent">box</span></span><span class="brand__dot"></span></div>',
  '<h2 id="help-title" class="help__title">Cómo se usa</h2>',
  '<section class="help__section"><h3>1. Crea un snippet</h3><p>Pulsa <strong>+ Nuevo snippet</strong> arriba a la derecha. Define una <em>abreviatura corta</em> (por ejemplo, <code>;email</code>), ponle un nombre para encontrarlo después, y escribe el<em> contenido</em> que quieres que se inserte.</p></section>',
  '<section class="help__section"><h3>2. Búsqueda rápida desde cualquier programa</h3><p>En cualquier momento, pulsa <kbd>Ctrl</kbd> + <kbd>Espacio</kbd>. Aparece una ventana de búsqueda. Escribe parte de la abreviatura o del nombre, navega con las flechas y pulsa <kbd>Enter</kbd>: el contenido se copia al portapapeles. Pega donde quieras con <kbd>Ctrl</kbd> + <kbd>V</kbd>.</p><p class="help__hint"><kbd>Esc</kbd> cierra la ventana de búsqueda sin copiar nada.</p></section>',
  '<section class="help__section"><h3>3. Variables dinámicas</h3><p>Puedes incluir <em>huecos</em> en el contenido del snippet:</p><ul class="help__list" role="list"><li><code>{fecha}</code> — la fecha de hoy.</li><li><code>{hora}</code> — la hora actual.</li><li><code>{rellenar:lo que sea}</code> — un hueco que rellenas al vuelo cuando uses el snippet.</li><li><code>{cursor}</code> — dónde quieres que quede el cursor tras pegar el snippet.</li></ul></section>',
  '<section class="help__section"><h3>4. Bandeja del sistema</h3><p>Quillbox vive en la bandeja de Windows (junto al reloj). Click derecho sobre el icono para pausar la expansión, abrir el gestor o salir.</p></section>',
  '<section class="help__section"><h3>Atajos</h3><table class="help__table"><tbody>',
  '<tr><td><kbd>Ctrl</kbd> + <kbd>Espacio</kbd></td><td>Abre la búsqueda rápida</td></tr>',
  '<tr><td><kbd>↑</kbd> / <kbd>↓</kbd></td><td>Navegar entre resultados</td></tr>',
  '<tr><td><kbd>Enter</kbd></td><td>Copiar al portapapeles y cerrar</td></tr>',
  '<tr><td><kbd>Esc</kbd></td><td>Cerrar sin copiar</td></tr>',
  '</tbody></table></section>',
  '<div class="modal__cta"><button type="button" class="btn btn--primary btn--sm">Manual completo en harrowlake.com</button><button type="button" class="btn btn--ghost btn--sm">Cerrar</button></div>',
  '</div>',
].join('');

it('shows the fixed guide, run by run', () => {
  const { container } = render(<Help onClose={() => {}} platform="windows" />);
  expect(container.innerHTML).toBe(`<div class="modal__backdrop">${guide}</div>`);
});

it("names the tray the way the build's system knows it", () => {
  const tray = (platform: 'linux' | 'windows') => {
    const { container, unmount } = render(<Help onClose={() => {}} platform={platform} />);
    const text = [...container.querySelectorAll('.help__section')]
      .find((section) => section.querySelector('h3')?.textContent === '4. Bandeja del sistema')
      ?.querySelector('p')?.textContent;
    unmount();
    return text;
  };
  expect(tray('windows')).toContain('la bandeja de Windows (junto al reloj).');
  expect(tray('linux')).toBe(
    'Quillbox vive en la bandeja del sistema, en el panel del escritorio. ' +
      'Click derecho sobre el icono para pausar la expansión, abrir el gestor o salir.',
  );
  // The page built here, for Linux, says the Linux text.
  expect(screen.queryByText(/Windows/)).toBeNull();
  render(<Help onClose={() => {}} />);
  expect(screen.getByText(/bandeja del sistema/)).toBeTruthy();
});

it('opens the manual on the product page and closes only on "Cerrar" or the backdrop', () => {
  const host = installFakeHost({ 'opener.open_url': () => null });
  const close = vi.fn();
  const { container } = render(<Help onClose={close} />);
  fireEvent.click(screen.getByText('Manual completo en harrowlake.com'));
  fireEvent.click(container.querySelector('.help__table')!);
  fireEvent.keyDown(container.querySelector('.modal')!, { key: 'Escape' });
  expect(close).not.toHaveBeenCalled();
  expect(host.callsOf('opener.open_url').map((c) => c.args)).toEqual([
    { url: 'https://harrowlake.com/herramientas/quillbox' },
  ]);
  fireEvent.click(screen.getByText('Cerrar'));
  fireEvent.click(container.querySelector('.modal__backdrop')!);
  expect(close).toHaveBeenCalledTimes(2);
});
