import { appName, gitCommit, isDevBuild } from "../config/build_constants";
import { log } from "./log";

export interface BuildIdentity {
  dev: boolean;
  commit: string | undefined;
}

export function startupLineText(userId?: number, build: BuildIdentity = { dev: isDevBuild, commit: gitCommit }): string {
  const buildText = build.dev ? "dev " : build.commit ? `git ${build.commit} ` : "";
  return `Starting orvi-${appName}-web ${buildText}uid ${userId ?? 0}`;
}

export function logStartupLine(userId?: number): void {
  log.info(startupLineText(userId));
}
