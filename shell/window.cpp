/*
 * Turns each WindowOp into a string literal, so the returned view stays valid for the whole run;
 * set_focus alone reads differently, as "focus".
 */
#include "shell/window.h"

namespace avno::shell {

std::string_view window_op_name(WindowOp op) {
  switch (op) {
    case WindowOp::show: return "show";
    case WindowOp::unminimize: return "unminimize";
    case WindowOp::set_focus: return "focus";
    case WindowOp::close: return "close";
    case WindowOp::stop_microphone: return "stop-microphone";
    case WindowOp::restart_page: return "restart-page";
  }
  // Reached only with a value that names no enumerator.
  return "show";
}

}  // namespace avno::shell
