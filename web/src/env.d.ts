// Filled in at build time from the native configuration (see vite.config.ts).
declare const __MAKER_DOMAIN__: string;
declare const __PRODUCT_PAGE__: string;
declare const __PAGE_PLATFORM__: 'linux' | 'windows';

interface Window {
  // WebView2's page end of the host's string messages.
  chrome?: {
    webview?: {
      postMessage(text: string): void;
      addEventListener(type: 'message', listener: (event: { data: unknown }) => void): void;
    };
  };
}
