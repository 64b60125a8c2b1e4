// Errors that carry a machine-readable code as their name; the page decides by the name only.

export function newNamedError(name: string, message: string, options?: ErrorOptions): Error {
  const error = new Error(message, options);
  error.name = name;
  return error;
}

export function isNamedError(value: unknown, name: string): boolean {
  return value instanceof Error && value.name === name;
}
