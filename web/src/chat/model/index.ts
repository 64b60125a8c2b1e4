// The page's one model manager.
import { programModelHost } from "./engine";
import { ModelManager } from "./model_manager";

export const modelManager = new ModelManager(programModelHost);
