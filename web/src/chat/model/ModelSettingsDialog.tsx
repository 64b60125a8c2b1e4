// The advanced model settings: which model, and the context length.
import { Button, Collapse, Dialog, DialogActions, DialogContent, DialogTitle, MenuItem, TextField, Typography } from "@mui/material";
import { useState } from "react";
import { computeContextBudget } from "./context_budget";
import { contextLengthError, type StoredModelSettings } from "./model_settings";

export interface ModelOption {
  id: string;
  name: string;
}

interface Props {
  open: boolean;
  stored: StoredModelSettings;
  options: ModelOption[];
  loadedModelName: string | undefined;
  busy: boolean;
  onClose(): void;
  onSave(settings: StoredModelSettings): void;
}

export interface ModelSettingsFields {
  modelId: string;
  contextLength: string;
  expanded: boolean;
}

// The fields as the dialog opens: the stored model when it is offered, else the default.
export function openingFields(stored: StoredModelSettings, options: ModelOption[]): ModelSettingsFields {
  return {
    modelId: options.some((o) => o.id === stored.modelId) ? stored.modelId : "default",
    contextLength: stored.contextLength,
    expanded: stored.contextLength !== "",
  };
}

export function ModelSettingsDialog({ open, stored, options, loadedModelName, busy, onClose, onSave }: Props) {
  const [fields, setFields] = useState(() => openingFields(stored, options));
  // The fields start from the stored settings each time the dialog opens, and only then: the
  // page renders again on focus or while a reply streams, and must not undo what was typed.
  const [wasOpen, setWasOpen] = useState(open);
  if (open !== wasOpen) {
    setWasOpen(open);
    if (open) setFields(openingFields(stored, options));
  }
  const { modelId, contextLength, expanded } = fields;
  const setModelId = (id: string) => setFields((f) => ({ ...f, modelId: id }));
  const setContextLength = (text: string) => setFields((f) => ({ ...f, contextLength: text }));
  const setExpanded = (toggle: (e: boolean) => boolean) => setFields((f) => ({ ...f, expanded: toggle(f.expanded) }));
  const error = contextLengthError(contextLength, computeContextBudget);
  return (
    <Dialog open={open} onClose={onClose} aria-labelledby="model-settings-title" fullWidth maxWidth="xs">
      <DialogTitle id="model-settings-title">Model Settings</DialogTitle>
      <DialogContent>
        <Typography variant="caption" color="text.primary">Select model</Typography>
        <TextField select fullWidth margin="dense" label="Model" value={modelId} onChange={(e) => setModelId(e.target.value)}>
          {options.map((o) => (
            <MenuItem key={o.id} value={o.id}>{o.name}</MenuItem>
          ))}
        </TextField>
        <Typography variant="caption" color="text.primary" sx={{ display: "block", minHeight: "1.5em" }}>
          {loadedModelName ? `Loaded: ${loadedModelName}` : " "}
        </Typography>
        <Button size="small" variant="text" onClick={() => setExpanded((e) => !e)} aria-expanded={expanded} sx={{ mt: 1 }}>Advanced limits</Button>
        {/* The field's help goes with it: collapsed, nothing speaks of a field that is not there. */}
        <Collapse in={expanded} sx={{ mt: 1 }}>
          <TextField
            fullWidth
            margin="dense"
            label="Context length"
            placeholder="8192"
            value={contextLength}
            onChange={(e) => setContextLength(e.target.value)}
            error={error !== undefined}
            helperText={error}
          />
          <Typography variant="caption" color="text.primary" sx={{ display: "block" }}>
            Leave blank to use model defaults. Response length adjusts automatically to the context length.
          </Typography>
        </Collapse>
      </DialogContent>
      <DialogActions>
        <Button variant="text" disabled={busy} onClick={() => onSave({ modelId: "", contextLength: "" })}>Reset to defaults</Button>
        <Button
          variant="contained"
          disabled={busy || error !== undefined}
          onClick={() => onSave({ modelId: modelId === "default" ? "" : modelId, contextLength: contextLength.trim() })}
        >
          Save Model Settings
        </Button>
      </DialogActions>
      <Typography variant="caption" color="text.primary" sx={{ px: 2, pb: 2 }}>
        Changes apply the next time the model loads.
      </Typography>
    </Dialog>
  );
}
