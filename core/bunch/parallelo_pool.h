#pragma once

#include <cstddef>
#include <functional>

namespace tovrin {

// Runs f(0) … f(n-1) on the calling thread and on whatever threads of the pool are free, and
// returns when every call has returned; the first exception raised is raised here. A pool
// busy with other work slows it down but never holds it up: the calling thread does what no
// other thread took.
void inParalleloSulPool(std::size_t n, const std::function<void(std::size_t)>& f);

}  // namespace tovrin
