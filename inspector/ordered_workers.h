// Work on a list of items spread over worker threads, with the results handed on in list order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>

namespace tarnleaf::inspector {

// Calls produce(i) for every i below count on up to `workers` threads and hands each result to
// consume on the calling thread, strictly in index order, as soon as it and all before it are
// done. No more than `workers` items are being produced at once. A finished result waits for the
// ones before it, so a worker need not stand idle behind one slow item: it takes the next index
// as long as fewer than `window` items (at least `workers`) lie between it and the next one to
// consume, which bounds the results held at once. Among the items the window lets start, a worker
// takes the one of largest weight (the lowest index among equals; no weights: index order), so
// that the longest items start first and do not leave one worker busy at the end while the
// others stand idle. With one worker everything runs on the calling thread, one item after the
// other, in index order.
void runInOrder(std::size_t count, unsigned workers, std::size_t window,
                std::span<const std::uint64_t> weights,
                const std::function<std::string(std::size_t)>& produce,
                const std::function<void(std::string&)>& consume);

// The number of processors this process may run on, at least 1.
unsigned availableProcessors();

}  // namespace tarnleaf::inspector
