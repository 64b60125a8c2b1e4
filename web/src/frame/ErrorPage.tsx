import { Component, type ErrorInfo, type ReactNode } from "react";
import { log } from "../logging/log";

// The page shown when a page throws while it renders.
export class ErrorPage extends Component<{ children: ReactNode }, { failed: boolean }> {
  override state = { failed: false };

  static getDerivedStateFromError(): { failed: boolean } {
    return { failed: true };
  }

  override componentDidCatch(error: Error, info: ErrorInfo): void {
    log.error("Page render failed", Object.assign(error, { componentStack: info.componentStack }));
  }

  override render(): ReactNode {
    if (!this.state.failed) return this.props.children;
    return (
      <main style={{ fontFamily: "system-ui, sans-serif", padding: "40px", textAlign: "center" }}>
        <h1 style={{ fontSize: "20px" }}>Application error</h1>
        <p>A client-side exception has occurred. Reload the window to try again.</p>
      </main>
    );
  }
}
