// How a message and an error become the text of one log line.

export function describeError(message: string, error?: unknown): string {
  if (error === undefined) return message;
  return `${message}: ${describeValue(error)}`;
}

function describeValue(error: unknown): string {
  if (error instanceof Error) {
    const head = `${error.name}: ${error.message}`;
    if (typeof error.stack === "string" && error.stack.length > 0) {
      return error.stack.startsWith(head) ? error.stack : `${head}\n${error.stack}`;
    }
    return head;
  }
  return String(error);
}
