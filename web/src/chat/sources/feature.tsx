// Knowledge packs and the choice of sources: the "Avno Packs" settings entry, the packs dialog,
// the pack details and the introduction, the composer's sources line, and sending held back
// until the sources are known.
import type { ChatFeature, FeatureViewProps } from "../frame/feature_registry";
import { useStore } from "../frame/store";
import { SourceDialogsView } from "./SourceDialogsView";
import { SourcesLine } from "./SourcesLine";
import { sourceDialogs } from "./source_dialogs";
import { sourcesController } from "./sources_controller";

function SourcesViews({ page }: FeatureViewProps) {
  const gateStatus = useStore(page.state, (s) => s.gateStatus);
  const parts = useStore(page.settingsFlow.parts);
  return <SourceDialogsView inShell={page.inShell} gateReady={gateStatus === "ready"} settingsMenuOpen={parts.has("menu")} reopenSettings={() => page.settingsFlow.openMenu()} />;
}

export const sourcesFeature: ChatFeature = {
  id: "sources",
  settingsEntries: [{ id: "packs", label: "Avno Packs", order: 30, shown: (page) => page.inShell, select: () => sourceDialogs.openPacks("settings") }],
  views: [SourcesViews],
  composerLines: [SourcesLine],
  turnSources: { isReady: () => sourcesController.isReady(), enabled: () => sourcesController.turnSources() },
  start(page) {
    sourcesController.start();
    const block = () => page.composer.blockSend("sources", !sourcesController.isReady());
    block();
    const stopSources = sourcesController.subscribe(block);
    // The settings flow hears which of the sources' dialogs is open.
    const report = () => {
      const s = sourceDialogs.getSnapshot();
      page.settingsFlow.setOpen("packs", s.packs !== undefined || s.details !== undefined);
      page.settingsFlow.setOpen("sourceIntroduction", s.introduction);
    };
    const stopDialogs = sourceDialogs.subscribe(report);
    return () => {
      stopSources();
      stopDialogs();
    };
  },
};
