import { createContext, useContext } from "react";
import type { MiniDialogAttributes } from "../dialogs/mini_dialog_state";

export interface BaseContextValue {
  showMiniDialog: (attributes: MiniDialogAttributes) => void;
  onGenericError: (error: unknown) => void;
}

export const BaseContext = createContext<BaseContextValue | undefined>(undefined);

export function useBaseContext(): BaseContextValue {
  const value = useContext(BaseContext);
  if (!value) throw new Error("useBaseContext is used outside the application frame");
  return value;
}
