// Work on a list of items spread over worker threads, with the results handed on in list order.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

namespace tarnleaf::inspector {

// Calls produce(i) for every i below count on up to `workers` threads and hands each result to
// consume on the calling thread, strictly in index order, as soon as it and all before it are
// done. No more than `workers` items are being produced at once. A finished result waits for the
// ones before it, so a worker need not stand idle behind one slow item: it takes the next index
// as long as fewer than `window` items (at least `workers`) lie between it and the next one to
// consume, which bounds the results held at once. With one worker everything runs on the
// calling thread, one item after the other.
void runInOrder(std::size_t count, unsigned workers, std::size_t window,
                const std::function<std::string(std::size_t)>& produce,
                const std::function<void(std::string&)>& consume);

// The number of processors this process may run on, at least 1.
unsigned availableProcessors();

}  // namespace tarnleaf::inspector
