// The shell's script API areas, each a script of its own loaded on first use.
export const loadWindowApi = () => import("./plugins/window");
export const loadWebviewApi = () => import("./plugins/webview");
export const loadPathApi = () => import("./plugins/path");
export const loadFsApi = () => import("./plugins/fs");
export const loadDialogApi = () => import("./plugins/dialog");
export const loadOpenerApi = () => import("./plugins/opener");
export const loadProcessApi = () => import("./plugins/process");
export const loadUpdaterApi = () => import("./plugins/updater");
export const loadResourcesApi = () => import("./plugins/resources");
