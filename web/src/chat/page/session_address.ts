// The open chat's address: "/chat" with an optional "session" member (the first value counts
// when it is repeated). Changing it changes the address only, never reloads.
import { isRouterReady, navigate } from "../../frame/navigation";

export function sessionFromAddress(search: string = location.search): string | undefined {
  return new URLSearchParams(search).get("session") ?? undefined;
}

export const sessionAddress = (id: string | undefined) => (id ? `/chat?session=${encodeURIComponent(id)}` : "/chat");

// A second request for the same chat this soon after the last one is a repeated click.
export const repeatedRequestMs = 1000;

export type NavigateToSession = (id: string | undefined, replace: boolean) => void;

// A repeat counts only while the address still names the chat asked for: once Back or Forward
// moved it away, the same chat asked again is written again, or page and address would part.
export function createSessionNavigator(now: () => number = () => performance.now()): NavigateToSession {
  let last: { id: string | undefined; at: number } | undefined;
  return (id, replace) => {
    const url = sessionAddress(id);
    if (!isRouterReady() || `${location.pathname}${location.search}` === url) return;
    const at = now();
    if (last && last.id === id && at - last.at < repeatedRequestMs && sessionFromAddress() === id) return;
    last = { id, at };
    void navigate(url, { replace });
  };
}

export const navigateToSession: NavigateToSession = createSessionNavigator();
