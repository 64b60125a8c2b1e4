// The model settings and system prompt, loaded once when the page starts.
import { useEffect, useMemo, useState } from "react";
import { kvGet, kvRemove } from "../../logging/kv_store";
import { invoke } from "../../shell/commands";
import { advancedUnlockedKey, builtInSystemPrompt, effectiveSettings, loadModelSettings, settingsKeyOf, storedSystemPrompt, type StoredModelSettings } from "./model_settings";

export function useModelSettings() {
  const [stored, setStored] = useState<StoredModelSettings>();
  const [systemPrompt, setSystemPrompt] = useState(builtInSystemPrompt);
  const [advancedUnlocked, setAdvancedUnlocked] = useState(false);
  useEffect(() => {
    setAdvancedUnlocked(localStorage.getItem(advancedUnlockedKey) === "1");
    setSystemPrompt(storedSystemPrompt(localStorage));
    void loadModelSettings({
      local: localStorage,
      kvGet,
      kvRemove,
      migrateModels: (legacyModelUrl, legacyMmprojUrl) => invoke("llm_migrate_models", { legacyModelUrl, legacyMmprojUrl }),
    }).then(setStored);
  }, []);
  const settings = useMemo(() => (stored ? effectiveSettings(stored) : {}), [stored]);
  const settingsKey = settingsKeyOf(settings);
  return { loaded: stored !== undefined, stored, setStored, settings, settingsKey, systemPrompt, setSystemPrompt, advancedUnlocked, setAdvancedUnlocked };
}
