import { render } from 'preact';
import { describe, expect, it } from 'vitest';
import { Manager } from './manager/Manager';
import { Quick } from './quick/Quick';
import { installFakeHost } from './test/fakeHost';

// Plain preact render, no act(): what runs here runs in the browser too.
describe('first render', () => {
  it.each([
    ['manager', Manager, 'quillbox://show-about'],
    ['quick', Quick, 'window.focus'],
  ])('%s asks for the store and its events within the render itself', (_, View, event) => {
    // Not after the first frame: that comes ~100 ms later at start-up, and never to the hidden quick window.
    const host = installFakeHost({ load_snippets: () => ({ snippets: [] }) });
    const root = document.createElement('div');
    render(<View />, root);
    expect(host.callsOf('load_snippets')).toHaveLength(1);
    expect(host.callsOf('event.listen').map((c) => c.args.event)).toEqual([event]);
    render(null, root);
  });
});
