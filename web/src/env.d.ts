// Filled in at build time from the native configuration (see vite.config.ts).
declare const __MAKER_DOMAIN__: string;
declare const __PRODUCT_PAGE__: string;

interface Window {
  webkit?: {
    messageHandlers?: {
      quillbox?: { postMessage(text: string): Promise<unknown> };
    };
  };
}
