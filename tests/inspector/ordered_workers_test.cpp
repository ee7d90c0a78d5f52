// The ordered worker pool behind the parallel folder walk: results in index order, every item
// produced exactly once, never more items being produced than there are workers, never more
// results waiting than the window, and no worker held up behind one slow item.
#include "ordered_workers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using tarnleaf::inspector::runInOrder;

struct PoolCase {
    std::size_t count;
    unsigned workers;
    std::size_t window;
};

// Raises most to now when now is higher.
void raise(std::atomic<int>& most, int now) {
    int seen = most.load();
    while (now > seen && !most.compare_exchange_weak(seen, now)) {
    }
}

// Items finish out of order on purpose: later items are quicker, so a pool that handed results
// on as they finish would be caught.
TEST(RunInOrder, HandsResultsOnInIndexOrderWithBoundedWork) {
    const PoolCase cases[] = {{0, 4, 4},   {1, 4, 8},  {5, 1, 1},  {7, 2, 2},   {40, 3, 5},
                              {3, 16, 64}, {64, 8, 8}, {64, 2, 1}, {90, 2, 10}, {90, 4, 4096}};
    for (const PoolCase& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << c.count << " items, " << c.workers << " workers, window " << c.window);
        std::atomic<int> underWay{0};       // started and not yet consumed
        std::atomic<int> mostUnderWay{0};   // the highest value underWay reached
        std::atomic<int> producing{0};      // inside produce now
        std::atomic<int> mostProducing{0};  // the highest value producing reached
        std::vector<std::atomic<int>> producedTimes(c.count);
        std::vector<std::string> consumed;
        const auto produce = [&](std::size_t i) {
            raise(mostUnderWay, ++underWay);
            raise(mostProducing, ++producing);
            ++producedTimes[i];
            std::this_thread::sleep_for(std::chrono::microseconds(200 * ((c.count - i) % 5)));
            --producing;
            return "item " + std::to_string(i);
        };
        const auto consume = [&](std::string& line) {
            consumed.push_back(line);
            --underWay;
        };
        runInOrder(c.count, c.workers, c.window, produce, consume);

        std::vector<std::string> expected;
        for (std::size_t i = 0; i < c.count; ++i)
            expected.push_back("item " + std::to_string(i));
        EXPECT_EQ(consumed, expected);
        for (std::size_t i = 0; i < c.count; ++i)
            EXPECT_EQ(producedTimes[i].load(), 1) << "item " << i;
        const unsigned workers = std::max(c.workers, 1u);
        EXPECT_LE(mostProducing.load(), static_cast<int>(workers));
        EXPECT_LE(mostUnderWay.load(), static_cast<int>(std::max<std::size_t>(c.window, workers)));
    }
}

// While the first item is being produced, the other worker goes on through every item after it
// that fits in the window. The first item finishes only once the others are all done; a pool that
// held its workers to one item ahead of the consumer never gets there, and the wait gives up.
TEST(RunInOrder, AWorkerGoesOnPastOneSlowItem) {
    constexpr std::size_t kCount = 50;
    std::mutex mutex;
    std::condition_variable othersDone;
    std::size_t finished = 0;
    bool slowSawOthersDone = false;
    std::vector<std::string> consumed;
    runInOrder(
        kCount, 2, kCount,
        [&](std::size_t i) {
            std::unique_lock lock(mutex);
            if (i == 0) {
                slowSawOthersDone = othersDone.wait_for(lock, std::chrono::seconds(20),
                                                        [&] { return finished == kCount - 1; });
            } else if (++finished == kCount - 1) {
                othersDone.notify_all();
            }
            return std::to_string(i);
        },
        [&](std::string& line) { consumed.push_back(line); });
    EXPECT_TRUE(slowSawOthersDone);
    ASSERT_EQ(consumed.size(), kCount);
    for (std::size_t i = 0; i < kCount; ++i)
        EXPECT_EQ(consumed[i], std::to_string(i));
}

// One worker means today's loop: produce and consume alternate on the calling thread.
TEST(RunInOrder, OneWorkerRunsEverythingOnTheCallingThread) {
    const std::thread::id caller = std::this_thread::get_id();
    std::vector<std::string> events;
    runInOrder(
        3, 1, 8,
        [&](std::size_t i) {
            EXPECT_EQ(std::this_thread::get_id(), caller);
            events.push_back("produce " + std::to_string(i));
            return std::to_string(i);
        },
        [&](std::string& line) {
            EXPECT_EQ(std::this_thread::get_id(), caller);
            events.push_back("consume " + line);
        });
    EXPECT_EQ(events, (std::vector<std::string>{"produce 0", "consume 0", "produce 1", "consume 1",
                                                "produce 2", "consume 2"}));
}

// The consumer always runs on the calling thread, so the program's writes never interleave.
TEST(RunInOrder, ConsumesOnTheCallingThreadWithManyWorkers) {
    const std::thread::id caller = std::this_thread::get_id();
    std::size_t consumed = 0;
    runInOrder(
        20, 4, 6, [](std::size_t i) { return std::to_string(i); },
        [&](std::string&) {
            EXPECT_EQ(std::this_thread::get_id(), caller);
            ++consumed;
        });
    EXPECT_EQ(consumed, 20u);
}

}  // namespace
