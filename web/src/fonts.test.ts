import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { boundFontWait, fontWaitBound } from './fonts';

const fontSheet = 'https://fonts.example.test/css2?family=DM+Sans';

function link(href: string): HTMLLinkElement {
  const element = document.createElement('link');
  element.rel = 'stylesheet';
  element.href = href;
  document.head.append(element);
  return element;
}

describe('the wait for the fonts style sheet', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => {
    vi.useRealTimers();
    document.head.replaceChildren();
  });

  it('stops holding up the page at the bound, counted from the start of the load, and takes the sheet when it comes', () => {
    const fonts = link(fontSheet);
    boundFontWait(document, 400);
    vi.advanceTimersByTime(fontWaitBound - 401);
    expect(fonts.hasAttribute('media')).toBe(false);
    vi.advanceTimersByTime(1);
    expect(fonts.media).toBe('print');
    fonts.dispatchEvent(new Event('load'));
    expect(fonts.hasAttribute('media')).toBe(false);
  });

  it.each([
    ['arrived in time', 'load'],
    ['failed in time', 'error'],
  ])('leaves a sheet that %s alone', (_, event) => {
    const fonts = link(fontSheet);
    boundFontWait(document, 0);
    fonts.dispatchEvent(new Event(event));
    vi.advanceTimersByTime(fontWaitBound * 2);
    expect(fonts.hasAttribute('media')).toBe(false);
  });

  it("never touches the page's own style sheet", () => {
    const own = link('/assets/index-D1-UVdTo.css');
    boundFontWait(document, fontWaitBound + 5);
    vi.advanceTimersByTime(fontWaitBound);
    expect(own.hasAttribute('media')).toBe(false);
  });
});
