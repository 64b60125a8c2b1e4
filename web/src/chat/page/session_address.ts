// The open chat's address: "/chat" with an optional "session" member.
export function sessionFromAddress(search: string = location.search): string | undefined {
  return new URLSearchParams(search).get("session") ?? undefined;
}

export function navigateToSession(id: string | undefined, replace: boolean): void {
  const url = id ? `/chat?session=${encodeURIComponent(id)}` : "/chat";
  if (`${location.pathname}${location.search}` === url) return;
  if (replace) history.replaceState(history.state, "", url);
  else history.pushState(history.state, "", url);
}
