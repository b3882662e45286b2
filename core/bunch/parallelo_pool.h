#pragma once

#include <cstddef>
#include <functional>

namespace tovrin {

// Runs f(0) … f(n-1) on the threads of the pool and returns when every call has returned;
// the first exception raised is raised here. A pool whose threads are all busy with other
// work does not hold it up: the waiting thread then takes the work and runs it itself.
void inParalleloSulPool(std::size_t n, const std::function<void(std::size_t)>& f);

}  // namespace tovrin
