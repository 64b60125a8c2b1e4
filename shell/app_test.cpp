#include "shell/app.h"

#include <glib-unix.h>
#include <unistd.h>

#include <csignal>

#include <gtest/gtest.h>

namespace avno::shell {
namespace {

struct RecordingTransport : Transport {
  std::vector<std::string>* log;
  explicit RecordingTransport(std::vector<std::string>* l) : log(l) {}
  void start(App&) override { log->push_back("transport start"); }
  std::expected<void, std::string> window_op(const std::string& label, WindowOp op) override {
    log->push_back(label + " " + std::string(window_op_name(op)));
    return {};
  }
  void emit(std::string_view event, std::string_view payload) override {
    log->push_back(std::string(event) + " " + std::string(payload));
  }
};

// The window's transport runs on GLib's main loop, with the signal handling that comes with it.
struct GlibTransport : RecordingTransport {
  using RecordingTransport::RecordingTransport;
  bool runs_on_glib() const override { return true; }
};

AppConfig two_windows() { return {"io.test", "Test", "1.0", {{"main"}, {"other"}}}; }

TEST(StateRegistryTest, OneStatePerType) {
  StateRegistry registry;
  EXPECT_TRUE(registry.manage(std::make_shared<int>(1)));
  EXPECT_FALSE(registry.manage(std::make_shared<int>(2)));
  EXPECT_EQ(*registry.state<int>(), 1);
  EXPECT_EQ(registry.try_state<double>(), nullptr);
  try {
    registry.state<std::string>();
    FAIL() << "a missing state must panic";
  } catch (const Panic& p) {
    EXPECT_NE(p.message().find("std::"), std::string::npos) << p.message();
  }
}

TEST(AppTest, RunEventsAndWindowLifecycle) {
  std::vector<std::string> log;
  Builder builder;
  builder.plugin({"first", [&](App&) { log.push_back("plugin first"); }}).plugin({"second", nullptr});
  builder.setup([&](App& app) -> std::expected<void, std::string> {
    log.push_back("setup");
    EXPECT_TRUE(app.get_webview_window("main")->show());
    app.window_destroyed("other");
    app.window_destroyed("main");
    return {};
  });
  builder.on_window_event([&](App&, const std::string& w, WindowEvent e) {
    if (e == WindowEvent::destroyed) log.push_back("destroyed " + w);
  });
  auto app = builder.build(two_windows(), std::make_unique<RecordingTransport>(&log), "/res");
  ASSERT_TRUE(app.has_value());
  EXPECT_EQ((*app)->plugin_names(), (std::vector<std::string>{"first", "second"}));
  const int code = (*app)->run([&](App&, RunEvent e) {
    log.push_back(e == RunEvent::ready ? "ready" : e == RunEvent::exit_requested ? "exit requested" : "exit");
  });
  EXPECT_EQ(code, 0);
  EXPECT_EQ(log, (std::vector<std::string>{"plugin first", "transport start", "ready", "setup",
                                           "main show", "destroyed other", "destroyed main",
                                           "exit requested", "exit"}));
}

// Gives `signal` its default handling for a scope and then what it had: a test run started
// under nohup inherits the hang-up ignored, and the program then rightly keeps it ignored.
class DefaultHandling {
 public:
  explicit DefaultHandling(int signal) : signal_(signal) {
    struct sigaction fresh {};
    fresh.sa_handler = SIG_DFL;
    ::sigaction(signal_, &fresh, &before_);
  }
  ~DefaultHandling() { ::sigaction(signal_, &before_, nullptr); }
  DefaultHandling(const DefaultHandling&) = delete;
  DefaultHandling& operator=(const DefaultHandling&) = delete;

 private:
  int signal_;
  struct sigaction before_ {};
};

// A window's program ends through the clean-up when its session ends, its terminal is
// interrupted or closed (hang-up), as it does when its window closes.
TEST(AppTest, EndingSignalsExitThroughTheCleanUp) {
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
    DefaultHandling as_started_from_a_terminal(signal);
    std::vector<std::string> log;
    Builder builder;
    builder.setup([signal](App&) -> std::expected<void, std::string> {
      std::raise(signal);
      return {};
    });
    auto app = builder.build(two_windows(), std::make_unique<GlibTransport>(&log), "/res");
    ASSERT_TRUE(app.has_value());
    const int code = (*app)->run([&](App&, RunEvent e) {
      if (e != RunEvent::ready) log.push_back(e == RunEvent::exit_requested ? "exit requested" : "exit");
    });
    EXPECT_EQ(code, 0) << signal;
    EXPECT_EQ(log, (std::vector<std::string>{"transport start", "exit requested", "exit"})) << signal;
  }
}

// Started with the hang-up ignored (nohup), the program outlives its terminal. Run in a process of
// its own, so that a hang-up that ends the program cannot end the test runner.
TEST(AppTest, AHangUpIgnoredAtStartKeepsTheProgramRunning) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto run_ignoring_hang_up = [] {
    std::signal(SIGHUP, SIG_IGN);
    std::vector<std::string> log;
    Builder builder;
    builder.setup([](App& app) -> std::expected<void, std::string> {
      // GLib hands signals over on a thread of its own: once the later signal has come through,
      // a hang-up handler has been made ready too, and it runs before anything of a lower
      // priority, so it would ask for the exit first.
      g_unix_signal_add(SIGUSR1, +[](gpointer app) -> gboolean {
        g_idle_add_full(G_PRIORITY_LOW, +[](gpointer app) -> gboolean {
          static_cast<App*>(app)->request_exit(7);
          return G_SOURCE_REMOVE;
        }, app, nullptr);
        return G_SOURCE_REMOVE;
      }, &app);
      std::raise(SIGHUP);
      std::raise(SIGUSR1);
      return {};
    });
    auto app = builder.build(two_windows(), std::make_unique<GlibTransport>(&log), "/res");
    ::_exit(app ? (*app)->run(nullptr) : 1);
  };
  EXPECT_EXIT(run_ignoring_hang_up(), ::testing::ExitedWithCode(7), "");
}

TEST(AppTest, SetupErrorIsAPanic) {
  std::vector<std::string> log;
  Builder builder;
  builder.setup([](App&) -> std::expected<void, std::string> { return std::unexpected("no folder"); });
  auto app = builder.build(two_windows(), std::make_unique<RecordingTransport>(&log), "/res");
  ASSERT_TRUE(app.has_value());
  auto result = catch_panic([&] { return (*app)->run(nullptr); });
  EXPECT_EQ(result.error(), "Failed to setup app: no folder");
}

TEST(AppTest, BuildRefusesBadConfigurations) {
  std::vector<std::string> log;
  EXPECT_FALSE(Builder().build({"id", "p", "v", {}}, std::make_unique<RecordingTransport>(&log), "/").has_value());
  EXPECT_EQ(Builder().build({"id", "p", "v", {{"main"}, {"main"}}}, std::make_unique<RecordingTransport>(&log), "/").error(),
            "the configuration declares the window \"main\" twice");
}

}  // namespace
}  // namespace avno::shell
