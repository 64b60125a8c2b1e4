// The settings menu and the frame's dialogs reached from it; each reports itself to the
// settings flow, which also holds whether it is open.
import { useCallback } from "react";
import { useBaseContext } from "../../frame/base_context";
import { checkForUpdatesManually } from "../../updates/update_flow";
import { modelChoices } from "../model/catalogue";
import type { ModelManager } from "../model/model_manager";
import { advancedUnlockedKey, effectiveSettings, saveModelSettings, saveSystemPrompt } from "../model/model_settings";
import { ModelSettingsDialog } from "../model/ModelSettingsDialog";
import { SystemPromptDialog } from "../model/SystemPromptDialog";
import type { useModelSettings } from "../model/use_model_settings";
import type { FeatureHost } from "./FeatureSlots";
import { openExternalUrl, saveLogs } from "./frame_actions";
import { SettingsMenu } from "./SettingsMenu";
import { useStore } from "./store";

interface Props {
  host: FeatureHost;
  modelSettings: ReturnType<typeof useModelSettings>;
  manager: ModelManager;
  loadedModelName: string | undefined;
  gateBusy: boolean;
  // `modelChanged`: the saved settings choose another model than those in use.
  onModelSettingsSaved(modelChanged: boolean): void;
}

export function SettingsDialogs({ host, modelSettings, manager, loadedModelName, gateBusy, onModelSettingsSaved }: Props) {
  const { page, registry } = host;
  const flow = page.settingsFlow;
  const parts = useStore(flow.parts);
  const { showMiniDialog } = useBaseContext();
  const dialog = useCallback((title: string, message: string) => showMiniDialog({ title, message, continue: {}, cancel: false }), [showMiniDialog]);
  const unlocked = modelSettings.advancedUnlocked;
  const close = (part: string) => () => flow.setOpen(part, false);
  return (
    <>
      <SettingsMenu
        open={parts.has("menu")}
        inShell={page.inShell}
        advancedUnlocked={unlocked}
        extraEntries={registry.settingsEntries(page).map((e) => ({ ...e, select: () => e.select(page) }))}
        comingSoonOpen={parts.has("comingSoon")}
        onComingSoon={(open) => flow.setOpen("comingSoon", open)}
        onClose={close("menu")}
        onUnlock={() => {
          localStorage.setItem(advancedUnlockedKey, "1");
          modelSettings.setAdvancedUnlocked(true);
        }}
        onOpenUrl={(url) => void openExternalUrl(url, dialog)}
        onSaveLogs={() => void saveLogs(dialog)}
        onCheckUpdates={() => void checkForUpdatesManually(showMiniDialog)}
        onModelSettings={() => unlocked && flow.setOpen("modelSettings", true)}
        onSystemPrompt={() => unlocked && flow.setOpen("systemPrompt", true)}
      />
      {modelSettings.stored && (
        <ModelSettingsDialog
          open={parts.has("modelSettings")}
          stored={modelSettings.stored}
          options={modelChoices(manager.getDefaultModel(), manager.getResolvedModelPresets())}
          loadedModelName={loadedModelName}
          busy={gateBusy}
          onClose={close("modelSettings")}
          onSave={(stored) => {
            const modelChanged = effectiveSettings(stored).modelId !== modelSettings.settings.modelId;
            saveModelSettings(localStorage, stored);
            flow.setOpen("modelSettings", false);
            modelSettings.setStored(stored);
            onModelSettingsSaved(modelChanged);
          }}
        />
      )}
      <SystemPromptDialog
        open={parts.has("systemPrompt")}
        prompt={modelSettings.systemPrompt}
        onClose={close("systemPrompt")}
        onSave={(text) => {
          modelSettings.setSystemPrompt(saveSystemPrompt(localStorage, text));
          flow.setOpen("systemPrompt", false);
        }}
      />
    </>
  );
}
