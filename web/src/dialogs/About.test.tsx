import { fireEvent, render, screen, waitFor } from '@testing-library/preact';
import { describe, expect, it, vi } from 'vitest';
import { Manager } from '../manager/Manager';
import { deferred, installFakeHost, type Answer } from '../test/fakeHost';

const info = {
  name: 'Quillbox',
  version: '0.2.1',
  copyright: '© 2026 Harrowlake',
  website: 'https://harrowlake.com/herramientas/quillbox',
  repository: 'https://git.harrowlake.com/quillbox',
  license: 'MIT',
};

async function renderManager(aboutInfo: Answer, answers: Record<string, Answer> = {}) {
  const host = installFakeHost({ load_snippets: () => ({ snippets: [] }), about_info: aboutInfo, ...answers });
  const view = render(<Manager />);
  await screen.findByText('0 snippets');
  await waitFor(() => expect(host.listening.size).toBe(1));
  return { host, ...view };
}

const openAbout = () => fireEvent.click(screen.getByText('Acerca de'));
const backdrop = (container: Element) => container.querySelector('.modal__backdrop');

describe('About', () => {
  it('renders nothing, not even the backdrop, until about_info answers', async () => {
    const answer = deferred<typeof info>();
    const { host, container } = await renderManager(() => answer.promise);
    openAbout();
    await waitFor(() => expect(host.callsOf('about_info')).toEqual([{ op: 'about_info', args: {} }]));
    expect(backdrop(container)).toBeNull();
    answer.resolve(info);
    await screen.findByText('Hecho para resolver, compartido para ayudar.');

    const modal = container.querySelector('.modal')!;
    expect(modal.className).toBe('modal');
    expect(screen.getByRole('dialog', { name: 'Acerca de Quillbox' })).toBe(modal);
    expect(modal.firstElementChild?.outerHTML).toBe(
      '<div class="brand" aria-hidden="true"><span class="brand__text">quill<span class="brand__accent">box</span>' +
        '</span><span class="brand__dot"></span></div>',
    );
    expect(container.querySelector('.modal__sub')?.textContent).toBe(
      'Quillbox nace de un problema real: escribir lo mismo cien veces al día. Lo construí para mí; ' +
        'lo comparto porque puede ahorrarte tiempo a ti también.',
    );
    expect(container.querySelector('.modal__meta')?.innerHTML).toBe(
      '<span role="paragraph"><strong>Versión:</strong> 0.2.1</span>' +
        '<span role="paragraph"><strong>Licencia:</strong> MIT</span>' +
        '<span role="paragraph"><strong>© 2026 Harrowlake</strong></span>',
    );
    expect([...container.querySelectorAll('.modal__cta button')].map((b) => [b.className, b.textContent])).toEqual([
      ['btn btn--primary btn--sm', 'Ver en harrowlake.com'],
      ['btn btn--ghost btn--sm', 'Cerrar'],
    ]);
  });

  it('asks again at every opening, and closes on the backdrop or "Cerrar" only', async () => {
    const { host, container } = await renderManager(() => info);
    openAbout();
    await screen.findByText('Cerrar');
    fireEvent.click(container.querySelector('.modal__title')!);
    fireEvent.click(container.querySelector('.modal')!);
    fireEvent.keyDown(document.activeElement ?? document.body, { key: 'Escape' });
    fireEvent.keyDown(window, { key: 'Escape' });
    expect(backdrop(container)).not.toBeNull();

    fireEvent.click(screen.getByText('Cerrar'));
    await waitFor(() => expect(backdrop(container)).toBeNull());
    openAbout();
    await screen.findByText('Cerrar');
    fireEvent.click(backdrop(container)!);
    await waitFor(() => expect(backdrop(container)).toBeNull());
    expect(host.callsOf('about_info')).toHaveLength(2);
  });

  it('can be opened again after about_info failed', async () => {
    let calls = 0;
    const { host, container } = await renderManager(() => {
      if (++calls === 1) throw 'fallo';
      return info;
    });
    openAbout();
    await waitFor(() => expect(host.callsOf('about_info')).toHaveLength(1));
    await new Promise((r) => setTimeout(r, 0));
    expect(backdrop(container)).toBeNull();
    openAbout();
    await screen.findByText('Hecho para resolver, compartido para ayudar.');
    expect(host.callsOf('about_info')).toHaveLength(2);
  });

  it('opens the website that about_info gave, logging a refusal and staying open', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    const { host, container } = await renderManager(() => ({ ...info, website: 'https://example.org/q' }), {
      'opener.open_url': () => {
        throw 'Not allowed to open url https://example.org/q';
      },
    });
    openAbout();
    fireEvent.click(await screen.findByText('Ver en harrowlake.com'));
    expect(host.callsOf('opener.open_url').map((c) => c.args)).toEqual([{ url: 'https://example.org/q' }]);
    await waitFor(() =>
      expect(error).toHaveBeenCalledWith('openUrl', 'Not allowed to open url https://example.org/q'),
    );
    expect(backdrop(container)).not.toBeNull();
  });
});
