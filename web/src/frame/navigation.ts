// The frame's navigation: the address as a store outside React that the frame reads through a
// hook. Changing it changes the address only, never reloads. Pages import this module, never
// the table of lazily loaded pages, which imports them.

export interface RouteState {
  path: string;
  search: string;
  changing: boolean;
}

// Loads the page a path shows; a change towards another path waits for it.
export type PagePreload = (path: string) => Promise<unknown>;

function splitUrl(url: string): { path: string; search: string } {
  const parsed = new URL(url, location.href);
  return { path: parsed.pathname, search: parsed.search };
}

let state: RouteState = { path: "/", search: "", changing: false };
const subscribers = new Set<() => void>();
let navigation = 0;
let initialised = false;
let preload: PagePreload = () => Promise.resolve();

function setState(next: RouteState): void {
  state = next;
  subscribers.forEach((notify) => notify());
}

export function initNavigation(preloadPage: PagePreload): void {
  initialised = true;
  preload = preloadPage;
  state = { path: location.pathname, search: location.search, changing: false };
  window.addEventListener("popstate", () => {
    void changeTo(location.pathname + location.search, () => {});
  });
}

export function subscribeRoutes(notify: () => void): () => void {
  subscribers.add(notify);
  return () => subscribers.delete(notify);
}

export function routeState(): RouteState {
  return state;
}

// Set up, and not between two pages: an address change of a page's own makes sense only then.
export function isRouterReady(): boolean {
  return initialised && !state.changing;
}

// A change towards another path shows the loading overlay until its page has loaded; a change
// of the query alone does not.
async function changeTo(url: string, commit: () => void): Promise<void> {
  const target = splitUrl(url);
  const mine = ++navigation;
  if (target.path !== state.path) {
    setState({ ...state, changing: true });
    try {
      await preload(target.path);
    } catch {
      // The page itself reports a chunk that does not load.
    }
  }
  if (mine !== navigation) return;
  commit();
  setState({ path: target.path, search: target.search, changing: false });
}

export function navigate(url: string, options: { replace?: boolean } = {}): Promise<void> {
  return changeTo(url, () => {
    if (options.replace) history.replaceState(null, "", url);
    else history.pushState(null, "", url);
  });
}
