// The 67 commands of the front end: name, kind and handler, declared once in
// command_table.cpp. Constant after first use; any thread.
#pragma once

#include <optional>
#include <span>
#include <string_view>

#include "desktop/command_args.h"

namespace avno::desktop {

enum class CommandKind { sync, async };

struct CommandEntry {
  std::string_view name;
  CommandKind kind;
  CommandHandler handler;
};

std::span<const CommandEntry> command_table();

// The entry whose name equals `name` byte for byte, or null. Allocates nothing.
const CommandEntry* find_command(std::string_view name);

// The most bytes the body of a window call to `command` may carry: the commands that carry
// attachments or a conversation's history take the largest history (32 MiB) twice over, for
// its encoding; every other call carries a few small arguments.
std::size_t command_body_limit(std::string_view command);

}  // namespace avno::desktop
