/**
 * The web fonts are decoration. Their style sheet, linked in the page's head, holds up the page's
 * first paint until it arrives or fails, and a network that drops packets or a proxy that never
 * answers makes that a minute or forever. Past a bound the page stops waiting: the link is set to a
 * medium the screen is not, which holds up nothing, and it goes back to every medium once the sheet
 * arrives, so the fonts still come when the network lets them.
 */

/** How long after the page began to load it may wait for the fonts' style sheet, in milliseconds. */
export const fontWaitBound = 1000;

/** The links to style sheets of other origins (the font service's) that have neither loaded nor failed. */
function pendingFontLinks(doc: Document): HTMLLinkElement[] {
  const links = doc.head ? [...doc.head.querySelectorAll<HTMLLinkElement>('link[rel="stylesheet"]')] : [];
  return links.filter((link) => {
    const url = new URL(link.href, doc.baseURI);
    return url.origin !== window.location.origin && url.protocol === 'https:' && link.sheet === null;
  });
}

/**
 * Bounds the wait for the fonts' style sheet. `now` is the time since the page began to load (the
 * bound counts from there, so a slow start does not add to it).
 */
export function boundFontWait(doc: Document = document, now: number = performance.now()): void {
  for (const link of pendingFontLinks(doc)) {
    let settled = false;
    const settle = () => {
      settled = true;
    };
    link.addEventListener('load', settle, { once: true });
    link.addEventListener('error', settle, { once: true });
    setTimeout(() => {
      if (settled || link.sheet !== null) return;
      link.addEventListener('load', () => link.removeAttribute('media'), { once: true });
      link.media = 'print';
    }, Math.max(0, fontWaitBound - now));
  }
}
