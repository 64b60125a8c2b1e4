// A link to a safe address only (http, https, mailto; anything else is its text alone). In the
// shell a primary click opens it with the system's opener, and says so when that fails.
import type { ReactNode } from "react";
import { useBaseContext } from "../../frame/base_context";
import { isInShell } from "../../shell/in_shell";
import { openUrl } from "../../shell/plugins/opener";
import { safeUrl } from "./message_text";

export function SafeLink({ href, children }: { href?: string | null; children?: ReactNode }) {
  const { showMiniDialog } = useBaseContext();
  const url = safeUrl(href);
  if (!url) return <>{children}</>;
  const onClick = (e: React.MouseEvent) => {
    if (!isInShell() || e.button !== 0) return;
    e.preventDefault();
    openUrl(url).catch(() =>
      showMiniDialog({
        title: "Unable to open link",
        message: url,
        continue: { text: "Copy link", action: () => navigator.clipboard.writeText(url) },
        cancel: "Close",
      }),
    );
  };
  return (
    <a href={url} target="_blank" rel="noopener noreferrer" onClick={onClick}>
      {children}
    </a>
  );
}

