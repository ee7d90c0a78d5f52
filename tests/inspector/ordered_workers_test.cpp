// The ordered worker pool behind the parallel folder walk: results in index order, every item
// produced exactly once, and never more items under way than there are workers.
#include "ordered_workers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace {

using tarnleaf::inspector::runInOrder;

struct PoolCase {
    std::size_t count;
    unsigned workers;
};

// Items finish out of order on purpose: later items are quicker, so a pool that handed results
// on as they finish would be caught.
TEST(RunInOrder, HandsResultsOnInIndexOrderWithBoundedWork) {
    const PoolCase cases[] = {{0, 4}, {1, 4}, {5, 1}, {7, 2}, {40, 3}, {3, 16}, {64, 8}};
    for (const PoolCase& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.count << " items, " << c.workers << " workers");
        std::atomic<int> underWay{0};      // started and not yet consumed
        std::atomic<int> mostUnderWay{0};  // the highest value underWay reached
        std::vector<std::atomic<int>> producedTimes(c.count);
        std::vector<std::string> consumed;
        const auto produce = [&](std::size_t i) {
            const int now = ++underWay;
            int seen = mostUnderWay.load();
            while (now > seen && !mostUnderWay.compare_exchange_weak(seen, now)) {
            }
            ++producedTimes[i];
            std::this_thread::sleep_for(std::chrono::microseconds(200 * ((c.count - i) % 5)));
            return "item " + std::to_string(i);
        };
        const auto consume = [&](std::string& line) {
            consumed.push_back(line);
            --underWay;
        };
        runInOrder(c.count, c.workers, produce, consume);

        std::vector<std::string> expected;
        for (std::size_t i = 0; i < c.count; ++i)
            expected.push_back("item " + std::to_string(i));
        EXPECT_EQ(consumed, expected);
        for (std::size_t i = 0; i < c.count; ++i)
            EXPECT_EQ(producedTimes[i].load(), 1) << "item " << i;
        EXPECT_LE(mostUnderWay.load(), static_cast<int>(std::max(c.workers, 1u)));
    }
}

// One worker means today's loop: produce and consume alternate on the calling thread.
TEST(RunInOrder, OneWorkerRunsEverythingOnTheCallingThread) {
    const std::thread::id caller = std::this_thread::get_id();
    std::vector<std::string> events;
    runInOrder(
        3, 1,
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
        20, 4, [](std::size_t i) { return std::to_string(i); },
        [&](std::string&) {
            EXPECT_EQ(std::this_thread::get_id(), caller);
            ++consumed;
        });
    EXPECT_EQ(consumed, 20u);
}

}  // namespace
