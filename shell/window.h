// Windows of the application. Each window holds one web view of the same label. What a window
// operation does is up to the transport (a real window, or a line on standard output when
// headless). Any thread.
#pragma once

#include <expected>
#include <functional>
#include <string>

namespace avno::shell {

struct WindowConfig {
  std::string label;
  std::string title;
  int width = 0;
  int height = 0;
  int min_width = 0;
  int min_height = 0;
  std::string url = "index.html";  // a page of the application's own assets
  bool visible = false;            // created hidden; the setup hook shows it
};

// `stop_microphone` ends any microphone capture of the window's page; `restart_page` ends the
// page's web process and loads the page again in a new one.
enum class WindowOp { show, unminimize, set_focus, close, stop_microphone, restart_page };

std::string_view window_op_name(WindowOp op);

enum class WindowEvent { focused, moved, resized, close_requested, destroyed };
enum class PageLoadPhase { started, finished };
enum class PermissionKind { microphone, camera, notifications, other };
enum class PermissionAnswer { allow, deny, default_handling };

class Window {
 public:
  using OpSink = std::function<std::expected<void, std::string>(const std::string& label, WindowOp)>;

  Window(WindowConfig config, OpSink sink) : config_(std::move(config)), sink_(std::move(sink)) {}

  const std::string& label() const { return config_.label; }
  const WindowConfig& config() const { return config_; }

  // Each fails with the platform's text when the operation cannot be done.
  std::expected<void, std::string> show() { return sink_(label(), WindowOp::show); }
  std::expected<void, std::string> unminimize() { return sink_(label(), WindowOp::unminimize); }
  std::expected<void, std::string> set_focus() { return sink_(label(), WindowOp::set_focus); }
  std::expected<void, std::string> close() { return sink_(label(), WindowOp::close); }
  std::expected<void, std::string> stop_microphone() { return sink_(label(), WindowOp::stop_microphone); }
  std::expected<void, std::string> restart_page() { return sink_(label(), WindowOp::restart_page); }

 private:
  WindowConfig config_;
  OpSink sink_;
};

}  // namespace avno::shell
