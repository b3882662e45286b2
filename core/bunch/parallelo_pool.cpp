#include "core/bunch/parallelo_pool.h"

#include <QtConcurrent/QtConcurrentMap>
#include <exception>
#include <mutex>
#include <numeric>
#include <vector>

namespace tovrin {

void inParalleloSulPool(std::size_t n, const std::function<void(std::size_t)>& f) {
    if (n == 0) return;
    if (n == 1) {
        f(0);
        return;
    }
    std::vector<std::size_t> indici(n);
    std::iota(indici.begin(), indici.end(), std::size_t{0});
    // The pool would hand any error back as QUnhandledException: the first one is kept and
    // raised as it was.
    std::mutex guardia;
    std::exception_ptr errore;
    QtConcurrent::blockingMap(indici, [&](std::size_t i) {
        try {
            f(i);
        } catch (...) {
            const std::lock_guard<std::mutex> chiuso(guardia);
            if (!errore) errore = std::current_exception();
        }
    });
    if (errore) std::rethrow_exception(errore);
}

}  // namespace tovrin
