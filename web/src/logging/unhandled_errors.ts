// Unhandled errors and promise rejections anywhere in the page are logged and the page goes on.
import { log } from "./log";

const ignoredMessage = "ResizeObserver loop completed with undelivered notifications.";

function onError(event: ErrorEvent): void {
  if (event.message === ignoredMessage) return;
  log.error("Unhandled error", event.error ?? event.message);
}

function onRejection(event: PromiseRejectionEvent): void {
  log.error("Unhandled promise rejection", event.reason);
}

export function setUnhandledErrorLogging(enabled: boolean, target: Window = window): void {
  if (enabled) {
    target.addEventListener("error", onError);
    target.addEventListener("unhandledrejection", onRejection);
  } else {
    target.removeEventListener("error", onError);
    target.removeEventListener("unhandledrejection", onRejection);
  }
}
