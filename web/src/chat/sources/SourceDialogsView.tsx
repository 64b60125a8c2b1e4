// The sources' dialogs as the page places them: the introduction, the packs dialog and a pack's
// details, opened and closed through `sourceDialogs`.
import { useEffect, useSyncExternalStore } from "react";
import { PackDetailsDialog } from "./PackDetailsDialog";
import { PacksDialog } from "./PacksDialog";
import { SourceIntroduction } from "./SourceIntroduction";
import { claimIntroduction } from "./source_introduction";
import { sourceDialogs } from "./source_dialogs";
import { notesForSources } from "./notes_link";
import { sourcesController } from "./sources_controller";

interface Props {
  inShell: boolean;
  gateReady: boolean;
  settingsMenuOpen: boolean;
  reopenSettings(): void;
}

function pageStorage(): Storage | undefined {
  try {
    return localStorage;
  } catch {
    return undefined;
  }
}

export function SourceDialogsView({ inShell, gateReady, settingsMenuOpen, reopenSettings }: Props) {
  const dialogs = useSyncExternalStore(sourceDialogs.subscribe, sourceDialogs.getSnapshot);
  useEffect(() => {
    if (inShell) sourcesController.start();
  }, [inShell]);
  useEffect(() => {
    if (inShell) sourceDialogs.gateChanged(gateReady, settingsMenuOpen, () => claimIntroduction(pageStorage()));
  }, [inShell, gateReady, settingsMenuOpen]);
  if (!inShell) return null;
  return (
    <>
      <SourceIntroduction
        open={dialogs.introduction}
        onClose={() => sourceDialogs.closeIntroduction()}
        onSetUpPacks={() => sourceDialogs.openPacks("introduction")}
        onSetUpNotes={() => {
          sourceDialogs.closeIntroduction();
          // The notes dialog in setup mode; its back button returns here.
          notesForSources.openSetup?.(() => sourceDialogs.returnToIntroduction());
        }}
      />
      <PacksDialog
        open={dialogs.packs !== undefined}
        backLabel={dialogs.packs === "introduction" ? "Back to setup" : "Back to settings"}
        onBack={() => sourceDialogs.backFromPacks(reopenSettings)}
        onOpenDetails={(pack) => sourceDialogs.openDetails(pack)}
      />
      <PackDetailsDialog pack={dialogs.details} onClose={() => sourceDialogs.closeDetails()} />
    </>
  );
}
