#pragma once

#include <qcoro/qcorotask.h>

#include <exception>
#include <optional>
#include <type_traits>

namespace tovrin::test {

// Runs a task to its end on a local event loop and gives back its result or rethrows its
// error. QCoro::waitFor alone never returns when the task throws.
template <typename T>
T aspetta(QCoro::Task<T>&& task) {
    std::exception_ptr errore;
    if constexpr (std::is_void_v<T>) {
        auto avvolto = [](QCoro::Task<T> t, std::exception_ptr& e) -> QCoro::Task<void> {
            try {
                co_await std::move(t);
            } catch (...) {
                e = std::current_exception();
            }
        };
        QCoro::waitFor(avvolto(std::move(task), errore));
        if (errore) std::rethrow_exception(errore);
    } else {
        auto avvolto = [](QCoro::Task<T> t,
                          std::exception_ptr& e) -> QCoro::Task<std::optional<T>> {
            try {
                co_return co_await std::move(t);
            } catch (...) {
                e = std::current_exception();
            }
            co_return std::nullopt;
        };
        std::optional<T> r = QCoro::waitFor(avvolto(std::move(task), errore));
        if (errore) std::rethrow_exception(errore);
        return std::move(*r);
    }
}

}  // namespace tovrin::test
