/*
 * Turns a runtime type into readable text, falling back to its raw name when demangling fails.
 */
#include "shell/state_registry.h"

#include <cxxabi.h>

#include <cstdlib>

namespace avno::shell {

std::string demangled_type_name(const std::type_info& type) {
  int status = 0;
  char* name = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
  std::string text = status == 0 && name != nullptr ? name : type.name();
  // The demangler's buffer comes from malloc and is already copied into text; freeing null does
  // nothing.
  std::free(name);
  return text;
}

}  // namespace avno::shell
