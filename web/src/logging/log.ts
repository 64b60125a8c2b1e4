// The one logger of the front end. Lines go to the console and to the saved log; debug lines
// exist only in development builds and are never saved.
import { isDevBuild } from "../config/build_constants";
import { describeError } from "./describe_error";
import { saveLogLine } from "./saved_log";

function valueText(value: unknown): string {
  if (typeof value === "string") return value;
  try {
    return JSON.stringify(value) ?? String(value);
  } catch {
    return String(value);
  }
}

export const log = {
  error(message: unknown, error?: unknown): void {
    const line =
      typeof message === "string" ? `[error] ${describeError(message, error)}` : `[error] ${describeError("Error", message)}`;
    console.error(line);
    saveLogLine(line);
  },
  warn(message: string, error?: unknown): void {
    const line = `[warn] ${describeError(message, error)}`;
    console.error(line);
    saveLogLine(line);
  },
  info(...values: unknown[]): void {
    const line = `[info] ${values.map(valueText).join(" ")}`;
    if (isDevBuild) console.log(line);
    saveLogLine(line);
  },
  debug(produce: () => string | [string, ...unknown[]]): void {
    if (!isDevBuild) return;
    const produced = produce();
    if (Array.isArray(produced)) {
      const [text, ...rest] = produced;
      console.debug(`[debug] ${text}`, ...rest);
    } else {
      console.debug(`[debug] ${produced}`);
    }
  },
};
