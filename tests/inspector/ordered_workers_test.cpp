// The ordered worker pool behind the parallel folder walk: results in index order, every item
// produced exactly once, never more items being produced than there are workers, never more
// results waiting than the window, no worker held up behind one slow item, and the heaviest
// items started first.
#include "ordered_workers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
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

enum class Weights { None, Rising, Scrambled };

std::vector<std::uint64_t> weightsFor(Weights kind, std::size_t count) {
    std::vector<std::uint64_t> weights;
    for (std::size_t i = 0; kind != Weights::None && i < count; ++i)
        weights.push_back(kind == Weights::Rising ? i : (i * 7) % 11);
    return weights;
}

// Items finish out of order on purpose: later items are quicker, so a pool that handed results
// on as they finish would be caught. Rising weights put the item the consumer waits for last in
// line, which a pool that let weight override the window would deadlock on or overrun the window.
TEST(RunInOrder, HandsResultsOnInIndexOrderWithBoundedWork) {
    const PoolCase cases[] = {{0, 4, 4},   {1, 4, 8},  {5, 1, 1},  {7, 2, 2},   {40, 3, 5},
                              {3, 16, 64}, {64, 8, 8}, {64, 2, 1}, {90, 2, 10}, {90, 4, 4096}};
    for (const PoolCase& c : cases) {
        for (const Weights kind : {Weights::None, Weights::Rising, Weights::Scrambled}) {
            SCOPED_TRACE(::testing::Message()
                         << c.count << " items, " << c.workers << " workers, window " << c.window
                         << ", weights " << static_cast<int>(kind));
            const std::vector<std::uint64_t> weights = weightsFor(kind, c.count);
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
            runInOrder(c.count, c.workers, c.window, weights, produce, consume);

            std::vector<std::string> expected;
            for (std::size_t i = 0; i < c.count; ++i)
                expected.push_back("item " + std::to_string(i));
            EXPECT_EQ(consumed, expected);
            for (std::size_t i = 0; i < c.count; ++i)
                EXPECT_EQ(producedTimes[i].load(), 1) << "item " << i;
            const unsigned workers = std::max(c.workers, 1u);
            EXPECT_LE(mostProducing.load(), static_cast<int>(workers));
            EXPECT_LE(mostUnderWay.load(),
                      static_cast<int>(std::max<std::size_t>(c.window, workers)));
        }
    }
}

// With the whole list inside the window, items start heaviest first. A worker records its item
// only after taking it, so records may lag the takes: when the item of rank r (0: the heaviest)
// is recorded, every other worker holds at most one item taken and not yet recorded, hence at
// least r - (workers - 1) items were recorded before it. Index order breaks that at once, since
// the heaviest items come last.
TEST(RunInOrder, StartsTheHeaviestItemsFirst) {
    constexpr std::size_t kCount = 40;
    std::vector<std::uint64_t> weights;
    for (std::size_t i = 0; i < kCount; ++i)
        weights.push_back((i * 17) % kCount);  // every rank once, scattered over the list
    for (const unsigned workers : {2u, 3u}) {
        SCOPED_TRACE(workers);
        std::mutex mutex;
        std::vector<std::size_t> started;
        runInOrder(
            kCount, workers, kCount, weights,
            [&](std::size_t i) {
                {
                    const std::lock_guard lock(mutex);
                    started.push_back(i);
                }
                std::this_thread::sleep_for(std::chrono::microseconds(100));
                return std::to_string(i);
            },
            [](std::string&) {});
        ASSERT_EQ(started.size(), kCount);
        for (std::size_t position = 0; position < kCount; ++position) {
            const std::uint64_t rank = kCount - 1 - weights[started[position]];
            EXPECT_LE(rank, position + workers - 1) << "item " << started[position];
        }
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
        kCount, 2, kCount, {},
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

// One worker means today's loop: produce and consume alternate on the calling thread, in index
// order whatever the weights.
TEST(RunInOrder, OneWorkerRunsEverythingOnTheCallingThread) {
    const std::thread::id caller = std::this_thread::get_id();
    std::vector<std::string> events;
    runInOrder(
        3, 1, 8, std::vector<std::uint64_t>{3, 2, 9},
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
        20, 4, 6, {}, [](std::size_t i) { return std::to_string(i); },
        [&](std::string&) {
            EXPECT_EQ(std::this_thread::get_id(), caller);
            ++consumed;
        });
    EXPECT_EQ(consumed, 20u);
}

}  // namespace
