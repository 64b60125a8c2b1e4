// The three pages and the frame's navigation: a store outside React that the frame reads
// through a hook. Navigating between pages changes the address only, never reloads.
import type { ComponentType } from "react";

export type RouteName = "/" | "/chat" | "/404";

export interface RouteState {
  path: string;
  search: string;
  changing: boolean;
}

type PageModule = { default: ComponentType };

const pageLoaders: Record<RouteName, () => Promise<PageModule>> = {
  "/": () => import("../pages/IndexPage"),
  "/chat": () => import("../pages/ChatPage"),
  "/404": () => import("../pages/NotFoundPage"),
};

export function routeForPath(path: string): RouteName {
  if (path === "/" || path === "/index" || path === "/index.html") return "/";
  if (path === "/chat" || path === "/chat/" || path === "/chat.html") return "/chat";
  return "/404";
}

// A page's script that has not arrived after this long counts as failed.
export const chunkTimeoutMs = 120_000;

export function loadPage(route: RouteName): Promise<PageModule> {
  return new Promise<PageModule>((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`The script of the page ${route} did not load`)), chunkTimeoutMs);
    pageLoaders[route]().then(resolve, reject).finally(() => clearTimeout(timer));
  });
}

function splitUrl(url: string): { path: string; search: string } {
  const parsed = new URL(url, location.href);
  return { path: parsed.pathname, search: parsed.search };
}

let state: RouteState = { path: "/", search: "", changing: false };
const subscribers = new Set<() => void>();
let navigation = 0;
let initialised = false;

function setState(next: RouteState): void {
  state = next;
  subscribers.forEach((notify) => notify());
}

export function initRoutes(): void {
  initialised = true;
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
      await loadPage(routeForPath(target.path));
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
