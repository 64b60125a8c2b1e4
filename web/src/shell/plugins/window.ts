// The window area: the application has one window, labelled "main".
import { invokePlugin } from "../commands";

export const mainLabel = "main";

export async function setFocus(label = mainLabel): Promise<void> {
  await invokePlugin("window", "set_focus", { label });
}
