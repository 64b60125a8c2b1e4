// The tile schedule with stand-in tiles whose decodes block on each other, so that arrival
// order, overlap and failures are forced rather than timed: placement order, the outstanding
// limit, the memory budget, failed estimates, first-error-wins and captured faults. Also the
// pool's scope, its parallel loop and the channel on their own.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

#include "heic-decoder/lib/grid_schedule.h"

namespace avno::heic {
namespace {

using DecodeResult = std::expected<DecodedYuvFrame, HeicDecodeError>;

// The width carries the tile index, which lets run_parallel check that a frame reaches place under
// its own index.
DecodedYuvFrame marker(std::uint64_t k) {
  DecodedYuvFrame f;
  f.width = static_cast<std::uint32_t>(k);
  return f;
}
HeicDecodeError failure(const std::string& text) { return HeicDecodeError{InvalidDecodedFrame{text}}; }

// Stand-in tiles; every wait gives up after a long safety time so a scheduler fault fails the
// test instead of hanging it.
struct FakeTiles {
  // By default each decode succeeds at once and each estimate is 1000 bytes, far too small for the
  // memory budget to matter. A test replaces only the behaviour it wants to force.
  std::function<DecodeResult(std::uint64_t)> on_decode = [](std::uint64_t k) -> DecodeResult { return marker(k); };
  std::function<std::expected<std::uint64_t, HeicDecodeError>(std::uint64_t)> on_estimate =
      [](std::uint64_t) -> std::expected<std::uint64_t, HeicDecodeError> { return 1000; };
  std::mutex mutex;
  std::condition_variable changed;
  // started - placed is the number of tiles begun but not yet placed, and most_outstanding keeps
  // its peak.
  std::uint64_t started = 0, placed = 0, most_outstanding = 0;  // guarded by mutex
  std::vector<std::uint64_t> decoded_on_caller;                 // guarded by mutex
  // Taken when the object is built, so a FakeTiles must be created on the thread that will run the
  // schedule.
  std::thread::id caller = std::this_thread::get_id();

  DecodeResult decode(std::uint64_t k) {
    {
      // The lock ends before on_decode is called. on_decode may block in wait_until or lock the
      // mutex itself, and std::mutex must not be locked twice by one thread.
      std::lock_guard lock(mutex);
      ++started;
      most_outstanding = std::max(most_outstanding, started - placed);
      if (std::this_thread::get_id() == caller) decoded_on_caller.push_back(k);
    }
    changed.notify_all();
    return on_decode(k);
  }
  std::expected<std::uint64_t, HeicDecodeError> estimate(std::uint64_t k) { return on_estimate(k); }
  // ready runs with the mutex held, so it may read the guarded counters directly but must not lock
  // again. The outcome of the wait is dropped: after a timeout the decode simply goes on, and the
  // expectations of the test show what went wrong.
  void wait_until(const std::function<bool()>& ready) {
    std::unique_lock lock(mutex);
    changed.wait_for(lock, std::chrono::seconds(30), ready);
  }
};

struct Outcomes {
  std::vector<std::uint64_t> order;
  std::expected<void, HeifDecodeError> result;
};

// Tiles 1 .. n - 1 through the parallel loop on `threads` workers with `limit` outstanding.
Outcomes run_parallel(FakeTiles& tiles, std::uint64_t n, std::size_t threads, std::uint64_t limit,
                 std::function<std::expected<void, HeifDecodeError>(std::uint64_t)> on_place = nullptr) {
  DataParallelPool pool(threads);
  Outcomes run;
  auto [sender, receiver] = Channel<TileOutcome>::make();
  // n counts tile 0, which is taken as already placed, so n = 4 runs tiles 1, 2 and 3.
  run.result = run_grid_tile_workers(pool, limit, tiles, n - 1, 1, receiver, sender, kGridInFlightBudget,
                                     [&](std::uint64_t k, DecodedYuvFrame&& f) -> std::expected<void, HeifDecodeError> {
                                       // Placement belongs on the calling thread even though the
                                       // decodes run on the pool.
                                       EXPECT_EQ(std::this_thread::get_id(), tiles.caller);
                                       EXPECT_EQ(f.width, k);
                                       // The hook runs before the index is recorded, so a refused
                                       // tile is missing from order and does not raise placed.
                                       if (on_place)
                                         if (auto ok = on_place(k); !ok) return ok;
                                       run.order.push_back(k);
                                       {
                                         std::lock_guard lock(tiles.mutex);
                                         ++tiles.placed;
                                       }
                                       // Decodes may be waiting on a condition over these
                                       // counters, so each change is announced after the lock is
                                       // released.
                                       tiles.changed.notify_all();
                                       return {};
                                     });
  return run;
}

std::vector<std::uint64_t> one_to(std::uint64_t last) {
  std::vector<std::uint64_t> v;
  for (std::uint64_t k = 1; k <= last; ++k) v.push_back(k);
  return v;
}

TEST(GridSchedule, PlacesInTileOrderWhateverTheArrivalOrder) {
  FakeTiles tiles;
  std::atomic<int> finished{0};
  // Tile 3 finishes first, then 1, then 2.
  tiles.on_decode = [&](std::uint64_t k) -> DecodeResult {
    // Tile 3 has no wait and releases tile 1, whose finish releases tile 2. All three must run at
    // once for this, hence a limit of 3 on 4 threads.
    if (k == 1) tiles.wait_until([&] { return finished.load() >= 1; });
    if (k == 2) tiles.wait_until([&] { return finished.load() >= 2; });
    {
      // finished is atomic, yet it changes under the mutex. Otherwise the change and its
      // notification could fall between a waiter's test and its sleep, and the wakeup would be
      // lost.
      std::lock_guard lock(tiles.mutex);
      ++finished;
    }
    tiles.changed.notify_all();
    return marker(k);
  };
  const Outcomes run = run_parallel(tiles, 4, 4, 3);
  ASSERT_TRUE(run.result.has_value());
  EXPECT_EQ(run.order, one_to(3));
}

TEST(GridSchedule, OutstandingTilesStayWithinTheWorkerLimit) {
  struct Case {
    std::uint64_t tiles;
    std::size_t threads;
    std::uint64_t expected_limit;
  };
  // The limit is the smallest of the thread count, the tiles after tile 0, and 8: min(16, 2) = 2,
  // then min(16, 19) cut to 8, then min(4, 5) = 4.
  for (const Case c : {Case{3, 16, 2}, Case{20, 16, 8}, Case{6, 4, 4}}) {
    SCOPED_TRACE(c.tiles);
    FakeTiles tiles;
    // Each decode waits until as many tiles as the limit allows are outstanding at once.
    tiles.on_decode = [&](std::uint64_t k) -> DecodeResult {
      // Once tiles up to k - 1 are placed, the schedule can hand out tiles up to k + limit - 1, so
      // the oldest tile can wait for that many starts without a deadlock. With 20 tiles and a
      // limit of 8, tile 1 waits for 8 starts, while from tile 12 on the target stays at 19, the
      // last tile.
      const std::uint64_t target = std::min(k + c.expected_limit - 1, c.tiles - 1);
      tiles.wait_until([&] { return tiles.started >= target; });
      return marker(k);
    };
    DataParallelPool pool(c.threads);
    std::vector<std::uint64_t> order;
    // install makes this pool the current one, which is where decode_and_place_remaining_tiles
    // takes its thread count from.
    auto result = pool.install([&] {
      return decode_and_place_remaining_tiles(tiles, c.tiles, [&](std::uint64_t k, DecodedYuvFrame&&) {
        order.push_back(k);
        {
          std::lock_guard lock(tiles.mutex);
          ++tiles.placed;
        }
        tiles.changed.notify_all();
        return std::expected<void, HeifDecodeError>{};
      });
    });
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(order, one_to(c.tiles - 1));
    // Equality checks both directions: the limit is reached and not passed. placed rises inside
    // place, before the loop can hand out a further tile, so the peak is not overstated.
    EXPECT_EQ(tiles.most_outstanding, c.expected_limit);
    EXPECT_TRUE(tiles.decoded_on_caller.empty());
  }
}

TEST(GridSchedule, SmallGridsAndSingleThreadPoolsDecodeOnTheCallingThread) {
  // Two tiles leave just one after tile 0, which is not worth a pool. Three tiles on one thread
  // give min(1, 2) = 1 usable worker, below the two that the parallel loop asks for.
  for (const auto& [n, threads] : {std::pair<std::uint64_t, std::size_t>{2, 8}, {3, 1}}) {
    FakeTiles tiles;
    DataParallelPool pool(threads);
    std::vector<std::uint64_t> order;
    auto result = pool.install([&] {
      return decode_and_place_remaining_tiles(tiles, n, [&](std::uint64_t k, DecodedYuvFrame&&) {
        order.push_back(k);
        return std::expected<void, HeifDecodeError>{};
      });
    });
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(order, one_to(n - 1));
    EXPECT_EQ(tiles.decoded_on_caller, one_to(n - 1));
  }
}

TEST(GridSchedule, LargeEstimatesKeepOneTileOutstanding) {
  // Two tiles of 40 MiB make 80 MiB, over the 64 MiB budget, so the second has to wait. One tile
  // of 100 MiB is over the budget alone but still runs, because the budget is only applied while
  // another tile is outstanding; without that exception the loop could not get past it.
  for (const std::uint64_t estimate : {std::uint64_t{40} << 20, std::uint64_t{100} << 20}) {
    FakeTiles tiles;
    tiles.on_estimate = [estimate](std::uint64_t) -> std::expected<std::uint64_t, HeicDecodeError> { return estimate; };
    const Outcomes run = run_parallel(tiles, 6, 8, 5);
    ASSERT_TRUE(run.result.has_value());
    EXPECT_EQ(run.order, one_to(5));
    EXPECT_EQ(tiles.most_outstanding, 1u);
  }
}

TEST(GridSchedule, FailedEstimateIsDecodedOnTheCallingThreadOnceNothingIsOutstanding) {
  FakeTiles tiles;
  tiles.on_estimate = [](std::uint64_t k) -> std::expected<std::uint64_t, HeicDecodeError> {
    if (k == 3) return std::unexpected(failure("no SPS"));
    return 1000;
  };
  const Outcomes run = run_parallel(tiles, 7, 4, 3);
  ASSERT_TRUE(run.result.has_value());
  EXPECT_EQ(run.order, one_to(6));
  // Tiles 1 and 2 go to the pool, then the failed estimate stops the handing out until both are
  // placed. Tile 3 alone is decoded here, and tiles 4 to 6 return to the pool. The estimate's
  // error itself is not reported.
  EXPECT_EQ(tiles.decoded_on_caller, std::vector<std::uint64_t>{3});
}

TEST(GridSchedule, FirstFailureInTileOrderWins) {
  // A decode error in tile 5 while 6 and 7 are still decoding: 1-4 placed, 6 and 7 finish first.
  {
    FakeTiles tiles;
    std::atomic<bool> failed{false};
    std::atomic<int> late_finished{0};
    tiles.on_decode = [&](std::uint64_t k) -> DecodeResult {
      if (k == 5) {
        // Holding the failure back until seven decodes have started makes it arrive while later
        // tiles are under way.
        tiles.wait_until([&] { return tiles.started >= 7; });
        {
          std::lock_guard lock(tiles.mutex);
          failed = true;
        }
        tiles.changed.notify_all();
        return std::unexpected(failure("tile 5 is broken"));
      }
      if (k == 6 || k == 7) {
        // These two cannot finish before tile 5 has failed, which forces the overlap.
        tiles.wait_until([&] { return failed.load(); });
        ++late_finished;
      }
      return marker(k);
    };
    const Outcomes run = run_parallel(tiles, 10, 8, 8);
    ASSERT_FALSE(run.result.has_value());
    EXPECT_EQ(message(run.result.error()), "decoded HEVC frame is invalid: tile 5 is broken");
    EXPECT_EQ(run.order, one_to(4));
    // The failure ends the loop early, but the pool scope still waits for its running tasks, so
    // both late tiles have finished by the time the call returns.
    EXPECT_EQ(late_finished.load(), 2);
  }
  // A placement error in tile 2 comes before a decode error in tile 3.
  {
    FakeTiles tiles;
    tiles.on_decode = [](std::uint64_t k) -> DecodeResult {
      if (k == 3) return std::unexpected(failure("decode of 3"));
      return marker(k);
    };
    // Tile 3's decode error may arrive before tile 2 is placed. It stays in the reorder map until
    // its turn, which does not come once tile 2 has been refused.
    const Outcomes run = run_parallel(tiles, 5, 4, 4, [](std::uint64_t k) -> std::expected<void, HeifDecodeError> {
      if (k == 2) return std::unexpected(HeifDecodeError{Unsupported{"placement of 2"}});
      return {};
    });
    ASSERT_FALSE(run.result.has_value());
    EXPECT_EQ(message(run.result.error()), "placement of 2");
    EXPECT_EQ(run.order, one_to(1));
  }
}

TEST(GridSchedule, FaultOfATaskIsRethrownOnTheCallingThreadInItsTurn) {
  FakeTiles tiles;
  tiles.on_decode = [](std::uint64_t k) -> DecodeResult {
    if (k == 4) throw std::runtime_error("tile 4 fault");
    return marker(k);
  };
  // Kept outside run_parallel, since the Outcomes it would return are lost when it throws.
  std::vector<std::uint64_t> order;
  try {
    run_parallel(tiles, 6, 4, 4, [&order](std::uint64_t k) -> std::expected<void, HeifDecodeError> {
      order.push_back(k);
      return {};
    });
    ADD_FAILURE() << "the fault was not rethrown";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "tile 4 fault");
  }
  // The fault waits for its turn like any other outcome, so tiles 1 to 3 are placed before it is
  // rethrown.
  EXPECT_EQ(order, one_to(3));
  // An earlier error discards the fault.
  FakeTiles early;
  early.on_decode = [](std::uint64_t k) -> DecodeResult {
    if (k == 2) return std::unexpected(failure("tile 2 first"));
    if (k == 4) throw std::runtime_error("tile 4 fault");
    return marker(k);
  };
  // The loop returns at tile 2, so tile 4's stored exception is dropped with the other outcomes
  // and must not surface here.
  const Outcomes run = run_parallel(early, 6, 4, 4);
  ASSERT_FALSE(run.result.has_value());
  EXPECT_EQ(message(run.result.error()), "decoded HEVC frame is invalid: tile 2 first");
}

TEST(DataParallelPool, ScopeWaitsForItsTasksAndRethrowsTheFirstFault) {
  DataParallelPool pool(3);
  std::atomic<int> ran{0};
  EXPECT_THROW(run_in_pool_scope(pool,
                                 [&](PoolScope& scope) {
                                   for (int i = 0; i < 6; ++i)
                                     scope.spawn([&ran, i] {
                                       // Counted before the throw, so the faulty task is included
                                       // in the six.
                                       ++ran;
                                       if (i == 2) throw std::runtime_error("task fault");
                                     });
                                   return 0;
                                 }),
               std::runtime_error);
  // One task's fault does not cancel the rest, and the scope rethrows only after all six have run.
  EXPECT_EQ(ran.load(), 6);
  EXPECT_EQ(pool.install([] { return &current_pool(); }), &pool);
  // Outside install the current pool is the process-wide one again.
  EXPECT_EQ(&current_pool(), &DataParallelPool::process_wide());
}

// Each index waits for the one before it to end, as a wavefront row waits for the row above:
// with indices handed out in order this never blocks for good, whatever the pool's size.
TEST(DataParallelPool, ParallelForRunsEachIndexOnceAndLetsItWaitForEarlierOnes) {
  for (const std::size_t threads : {1, 2, 5}) {
    SCOPED_TRACE(threads);
    DataParallelPool pool(threads);
    constexpr std::size_t kCount = 40;
    std::vector<std::atomic<int>> ran(kCount);
    std::mutex mutex;
    std::set<std::thread::id> ids;
    pool.install([&] {
      parallel_for(kCount, [&](std::size_t k) {
        if (k > 0)
          while (ran[k - 1].load() == 0) std::this_thread::yield();
        // Raised before the lock is taken, so the next index is released without waiting for this
        // one to record its thread.
        ++ran[k];
        std::lock_guard lock(mutex);
        ids.insert(std::this_thread::get_id());
      });
    });
    for (std::size_t k = 0; k < kCount; ++k) EXPECT_EQ(ran[k].load(), 1) << k;
    // Only an upper bound, as how the indices spread over the threads depends on timing.
    EXPECT_LE(ids.size(), threads == 1 ? 1 : threads);
  }
}

TEST(DataParallelPool, ParallelForOnAWorkerStaysOnThatWorker) {
  DataParallelPool pool(3);
  std::promise<std::set<std::thread::id>> seen;
  pool.submit([&] {
    std::set<std::thread::id> ids;
    // ids has no lock because all 20 calls are expected on this one worker. Handing them to other
    // workers could also leave this thread waiting for workers that are busy themselves.
    parallel_for(20, [&](std::size_t) { ids.insert(std::this_thread::get_id()); });
    // With the worker's own id added, a size of 1 means that the loop ran on this thread and not
    // merely on some single thread.
    ids.insert(std::this_thread::get_id());
    seen.set_value(ids);
  });
  EXPECT_EQ(seen.get_future().get().size(), 1u);
}

TEST(Channel, DisconnectsOnceEverySenderIsGoneAndDropsAfterTheReceiver) {
  auto [first, receiver] = Channel<int>::make();
  {
    const Channel<int>::Sender clone(first);
    clone.send(1);
  }
  EXPECT_EQ(receiver.try_recv(), 1);
  // The clone is gone but first still exists, so the channel is just empty; the later send through
  // another clone shows that it is still open.
  EXPECT_EQ(receiver.try_recv(), std::nullopt);
  std::thread late([clone = Channel<int>::Sender(first)] { clone.send(2); });
  late.join();
  // The value was queued by a sender that ended with its thread, so a queued value must outlive
  // its sender.
  EXPECT_EQ(receiver.recv(), 2);
  {
    // Moving hands over the sender's share instead of adding one. When gone is destroyed no sender
    // is left, although the moved-from first is still in scope.
    auto gone = std::move(first);
  }
  EXPECT_EQ(receiver.recv(), std::nullopt);  // disconnected, not blocked
  auto [sender, dropped] = Channel<int>::make();
  { auto receiver_gone = std::move(dropped); }
  sender.send(3);  // no receiver: released, no effect
}

}  // namespace
}  // namespace avno::heic
