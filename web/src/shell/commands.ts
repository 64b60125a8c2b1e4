// Typed calls of the program's own commands; nothing outside src/shell touches the transport.
import type { CommandArgs, CommandResult, JsonCommand, RawCommand } from "./command_map";
import { rawCall } from "./transport";

export async function invoke<K extends JsonCommand>(command: K, args: CommandArgs<K>): Promise<CommandResult<K>> {
  return (await rawCall(command, { json: args })) as CommandResult<K>;
}

// A raw-body command: the bytes are the body, the headers travel beside them.
export async function invokeRaw<K extends RawCommand>(
  command: K,
  bytes: Uint8Array,
  headers: Record<string, string>,
): Promise<CommandResult<K>> {
  return rawCall(command, { bytes, headers });
}

// A plugin command, "plugin:<plugin>|<command>"; the window's access list decides.
export async function invokePlugin(plugin: string, command: string, args: unknown = {}): Promise<unknown> {
  return rawCall(`plugin:${plugin}|${command}`, { json: args });
}

export async function invokePluginRaw(
  plugin: string,
  command: string,
  bytes: Uint8Array,
  headers: Record<string, string>,
): Promise<unknown> {
  return rawCall(`plugin:${plugin}|${command}`, { bytes, headers });
}
