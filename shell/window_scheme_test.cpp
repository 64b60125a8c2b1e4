// The scheme's calls whose large JSON bodies are parsed on the task pool.
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "shell/window_transport_impl.h"

namespace avno::shell {
namespace {

// The program may end, and drop its transport, while a body is still parsed on the pool, or once
// the parse has queued its hand-back on the main loop: either way the parse must then use nothing
// of the transport and let the body's bytes go once it is done.
TEST(WindowScheme, ABodyParsedOnThePoolOutlivesItsTransport) {
  for (const bool hand_back_queued : {false, true}) {
    SCOPED_TRACE(hand_back_queued ? "the transport dropped once the hand-back was queued"
                                  : "the transport dropped during the parse");
    auto impl = std::make_unique<WindowTransport::Impl>();
    PendingBodies watched = impl->pending_bodies;  // counts with the transport's total
    // Many small values, far above what is parsed on the main loop: it takes a while to read.
    std::string text = "[";
    for (int i = 0; i < 400'000; ++i) text += "0,";
    text += "0]";
    std::vector<std::uint8_t> body(text.begin(), text.end());
    PendingBodies::Share share;
    ASSERT_EQ(impl->pending_bodies.take(share, kDefaultCallBodyLimit, body.size()), BodyAdmission::take);
    Invocation call;
    call.command = "chat_db_list_sessions";
    queue_complete_call(*impl, nullptr, std::move(call), std::move(body), std::move(share));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    if (hand_back_queued) {
      // The parse is over and its hand-back waits on the main loop, which has not run it.
      while (!g_main_context_pending(nullptr) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      ASSERT_TRUE(g_main_context_pending(nullptr)) << "the parse never handed its call back";
    }
    impl.reset();

    // Whatever the parse hands back to the main loop finds the transport gone.
    while (watched.pending() != 0 && std::chrono::steady_clock::now() < deadline) {
      while (g_main_context_iteration(nullptr, FALSE)) {
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(watched.pending(), 0u) << "the parsed body still counts after its transport went";
  }
}

}  // namespace
}  // namespace avno::shell
