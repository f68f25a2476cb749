export type PagePlatform = 'linux' | 'windows';

/** The system the pages were built for, fixed when the native build runs the page build. */
export const pagePlatform: PagePlatform = __PAGE_PLATFORM__;
