// Lines of the compiled crypto module reach the page's log through a global hook.
import { log } from "./log";

const originTag = "[wasm]";

declare global {
  interface Window {
    orviModuleLog?: (level: string, target: string, message: string) => void;
  }
}

export function orviModuleLog(level: string, target: string, message: string): void {
  const line = `${originTag} ${target}: ${message}`;
  if (level === "ERROR") log.error(line);
  else if (level === "WARN") log.warn(line);
  else if (level === "INFO") log.info(line);
}

export function installModuleLogHook(): void {
  window.orviModuleLog = orviModuleLog;
}
