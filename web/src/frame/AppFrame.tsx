// The application frame around every page: theme, dialogs, localisation gate, loading
// indicators and the start-up duties.
import { CssBaseline, ThemeProvider } from "@mui/material";
import { lazy, Suspense, useCallback, useEffect, useMemo, useReducer, useRef, useState, useSyncExternalStore } from "react";
import { appDisplayName, appName } from "../config/build_constants";
import { genericErrorAttributes } from "../dialogs/generic_error";
import { initialMiniDialogState, miniDialogReducer, type MiniDialogAttributes } from "../dialogs/mini_dialog_state";
import { markWhatsNewSeen, whatsNewDue, whatsNewEntries, type WhatsNewEntry } from "../dialogs/whats_new";
import { WhatsNewDialog } from "../dialogs/WhatsNewDialog";
import { setupLocalisation } from "../i18n/setup";
import { log } from "../logging/log";
import { installModuleLogHook } from "../logging/module_log_hook";
import { logStartupLine } from "../logging/startup_line";
import { setUnhandledErrorLogging } from "../logging/unhandled_errors";
import { LoadingIndicator } from "../look/LoadingIndicator";
import { LoadingOverlay } from "../look/LoadingOverlay";
import { themeFor } from "../look/theme";
import { isInShell } from "../shell/in_shell";
import { startUpdateChecks } from "../updates/update_flow";
import { BaseContext, type BaseContextValue } from "./base_context";
import { installContextMenuRule } from "./context_menu_rule";
import { ErrorPage } from "./ErrorPage";
import { MiniDialogHost } from "./MiniDialogHost";
import { routeState, subscribeRoutes } from "./navigation";
import { loadPage, routeForPath, type RouteName } from "./routes";

const whatsNewDelayMs = 600;

const pages: Record<RouteName, ReturnType<typeof lazy>> = {
  "/": lazy(() => loadPage("/")),
  "/chat": lazy(() => loadPage("/chat")),
  "/404": lazy(() => loadPage("/404")),
};

function useWhatsNew(dialogOpen: boolean) {
  const [due, setDue] = useState<WhatsNewEntry[] | undefined>();
  const [open, setOpen] = useState(false);
  useEffect(() => {
    if (!isInShell()) return;
    try {
      if (whatsNewDue(localStorage)) setDue(whatsNewEntries);
    } catch {
      // Local storage that cannot even be reached counts as seen.
    }
  }, []);
  useEffect(() => {
    if (!due || open || dialogOpen) return;
    const timer = setTimeout(() => setOpen(true), whatsNewDelayMs);
    return () => clearTimeout(timer);
  }, [due, open, dialogOpen]);
  const close = useCallback(() => {
    setOpen(false);
    setDue(undefined);
    try {
      markWhatsNewSeen(localStorage);
    } catch {
      // Ignored: the notice may show again.
    }
  }, []);
  return { open, entries: due ?? [], close };
}

export function AppFrame() {
  const theme = themeFor(appName);
  const [ready, setReady] = useState(false);
  const [dialog, dispatch] = useReducer(miniDialogReducer, initialMiniDialogState);
  const route = useSyncExternalStore(subscribeRoutes, routeState);
  const started = useRef(false);

  const showMiniDialog = useCallback((attributes: MiniDialogAttributes) => dispatch({ type: "show", attributes }), []);
  const base = useMemo<BaseContextValue>(
    () => ({
      showMiniDialog,
      onGenericError: (error: unknown) => {
        log.error(error);
        setTimeout(() => showMiniDialog(genericErrorAttributes()), 0);
      },
    }),
    [showMiniDialog],
  );

  useEffect(() => {
    installModuleLogHook();
    setUnhandledErrorLogging(true);
    return () => setUnhandledErrorLogging(false);
  }, []);

  useEffect(() => {
    // Once per document: the frame stays mounted while the pages change.
    if (started.current) return;
    started.current = true;
    void setupLocalisation()
      .catch((e: unknown) => log.error("Failed to set up localisation", e))
      .finally(() => setReady(true));
    logStartupLine();
  }, []);

  useEffect(() => startUpdateChecks(showMiniDialog), [showMiniDialog]);

  useEffect(() => (isInShell() ? installContextMenuRule() : undefined), []);

  useEffect(() => {
    document.title = appDisplayName;
  }, []);

  const whatsNew = useWhatsNew(dialog.open);
  const Page = pages[routeForPath(route.path)];

  return (
    <ThemeProvider theme={theme} defaultMode="system" noSsr>
      <CssBaseline enableColorScheme />
      <MiniDialogHost state={dialog} onClose={(id) => dispatch({ type: "close", id })} />
      <WhatsNewDialog open={whatsNew.open} entries={whatsNew.entries} onClose={whatsNew.close} />
      <BaseContext.Provider value={base}>
        {ready ? (
          <>
            {route.changing && <LoadingOverlay />}
            <ErrorPage>
              <Suspense fallback={<LoadingIndicator />}>
                <Page />
              </Suspense>
            </ErrorPage>
          </>
        ) : (
          <LoadingIndicator />
        )}
      </BaseContext.Provider>
    </ThemeProvider>
  );
}
