#include "ordered_workers.h"

#include <sched.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <queue>
#include <thread>
#include <vector>

namespace tarnleaf::inspector {

void runInOrder(std::size_t count, unsigned workers, std::size_t window,
                std::span<const std::uint64_t> weights,
                const std::function<std::string(std::size_t)>& produce,
                const std::function<void(std::string&)>& consume) {
    const std::size_t threads = std::min<std::size_t>(std::max(workers, 1u), count);
    if (threads <= 1) {
        for (std::size_t i = 0; i < count; ++i) {
            std::string result = produce(i);
            consume(result);
        }
        return;
    }

    window = std::max(window, threads);

    const auto weight = [&](std::size_t i) { return weights.empty() ? 0 : weights[i]; };
    // The top of the queue is the item to start next: largest weight, then lowest index.
    const auto startsLater = [&](std::size_t a, std::size_t b) {
        return weight(a) != weight(b) ? weight(a) < weight(b) : a > b;
    };

    // Everything below is guarded by the mutex; produce and consume run outside it.
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::optional<std::string>> done(count);
    // Items inside the window that no worker has taken yet.
    std::priority_queue<std::size_t, std::vector<std::size_t>, decltype(startsLater)> ready(
        startsLater);
    std::size_t admitted = 0;  // indices below this have entered ready
    std::size_t taken = 0;     // items a worker has taken
    std::size_t consumed = 0;  // indices below this have been handed on
    // Lets in the items of the window that ends `window` items after the next one to consume.
    const auto admit = [&] {
        const std::size_t end = std::min(count, consumed + window);
        const bool any = admitted < end;
        for (; admitted < end; ++admitted)
            ready.push(admitted);
        return any;
    };
    admit();

    const auto work = [&] {
        std::unique_lock lock(mutex);
        for (;;) {
            // A worker waits rather than run ahead of the consumer by more than the window.
            changed.wait(lock, [&] { return taken >= count || !ready.empty(); });
            if (taken >= count) return;
            const std::size_t index = ready.top();
            ready.pop();
            ++taken;
            lock.unlock();
            std::string result = produce(index);
            lock.lock();
            done[index] = std::move(result);
            // Only the consumer waits for a result; a worker waits for the consumer alone.
            if (index == consumed) changed.notify_all();
        }
    };

    std::vector<std::thread> pool;
    pool.reserve(threads);
    for (std::size_t t = 0; t < threads; ++t)
        pool.emplace_back(work);

    for (std::size_t i = 0; i < count; ++i) {
        std::string result;
        {
            std::unique_lock lock(mutex);
            changed.wait(lock, [&] { return done[i].has_value(); });
            result = std::move(*done[i]);
            done[i].reset();
        }
        consume(result);
        // Only now may the item a window ahead start, so a result counts against the window until
        // it is handed on.
        bool workerWaits = false;
        {
            const std::lock_guard lock(mutex);
            consumed = i + 1;
            workerWaits = admit();
        }
        if (workerWaits) changed.notify_all();
    }
    for (std::thread& thread : pool)
        thread.join();
}

unsigned availableProcessors() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) == 0) {
        const int n = CPU_COUNT(&set);
        if (n > 0) return static_cast<unsigned>(n);
    }
    const unsigned n = std::thread::hardware_concurrency();
    return n > 0 ? n : 1;
}

}  // namespace tarnleaf::inspector
