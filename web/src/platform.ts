export type PagePlatform = 'linux' | 'windows';

/** The system the pages were built for, fixed when the native build runs the page build. */
export const pagePlatform: PagePlatform = __PAGE_PLATFORM__;

/** Whether the page was served by the shell on Quillbox's own origin (and not, say, by a test). */
export function onOwnOrigin(): boolean {
  return location.protocol === 'quillbox:';
}
