// Whether the page runs in the application's window: the window sets this flag before any page
// script runs. Only the boolean true counts; a truthy non-boolean is "outside the shell".
declare global {
  interface Window {
    __AVNO_SHELL__?: unknown;
  }
}

export function isInShell(): boolean {
  return typeof window !== "undefined" && window.__AVNO_SHELL__ === true;
}
