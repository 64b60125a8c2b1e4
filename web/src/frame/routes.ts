// The three pages, each loaded when first shown. Only the frame and the start-up import this
// table: the pages it loads navigate through ./navigation.
import type { ComponentType } from "react";
import { initNavigation } from "./navigation";

export type RouteName = "/" | "/chat" | "/404";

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

// Navigation waits for the page of another path before it changes the address.
export function initRoutes(): void {
  initNavigation((path) => loadPage(routeForPath(path)));
}
