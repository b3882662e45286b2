#pragma once

#include <qcoro/qcorofuture.h>
#include <qcoro/qcorotask.h>

#include <QFuture>
#include <QtConcurrent/QtConcurrentRun>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include "host/disco/errore_disco.h"
#include "replication/places/errori_luogo.h"

namespace tovrin {

// The outcome of a disk command run on the thread pool: its value, or nothing when the file
// or block is missing. Any other failure arrives as ErroreLuogo with the host's text.
template <typename R>
using EsitoDisco = std::optional<std::conditional_t<std::is_void_v<R>, std::monostate, R>>;

namespace dettaglio {

template <typename R>
struct RispostaDisco {
    EsitoDisco<R> valore;
    bool assente = false;
    std::string errore;
};

// The answer travels behind a pointer: a future hands its result out by copy, and a whole
// file read is tens of megabytes.
template <typename R>
QCoro::Task<EsitoDisco<R>> attendiDisco(QFuture<std::shared_ptr<RispostaDisco<R>>> futuro) {
    std::shared_ptr<RispostaDisco<R>> r = co_await futuro;
    if (r->valore) co_return std::move(r->valore);
    if (r->assente) co_return EsitoDisco<R>();
    throw ErroreLuogo(r->errore.empty() ? std::string("errore del disco") : r->errore);
}

}  // namespace dettaglio

// Runs a blocking disk command on the thread pool: a lock may be held by another program for
// seconds, and the application thread must never wait for it. Callers inside a coroutine name
// the command first (auto comando = [...]; co_await suDisco(std::move(comando))): GCC 12
// destroys a lambda temporary inside a co_await expression twice.
template <typename F>
QCoro::Task<EsitoDisco<std::invoke_result_t<F>>> suDisco(F comando) {
    using R = std::invoke_result_t<F>;
    auto futuro = QtConcurrent::run([comando = std::move(comando)]() mutable {
        auto risposta = std::make_shared<dettaglio::RispostaDisco<R>>();
        try {
            if constexpr (std::is_void_v<R>) {
                comando();
                risposta->valore.emplace();
            } else {
                risposta->valore.emplace(comando());
            }
        } catch (const ErroreDisco& e) {
            risposta->assente = e.tipo() == ErroreDisco::Tipo::nonTrovato;
            risposta->errore = e.what();
        } catch (const std::exception& e) {
            risposta->errore = e.what();
        } catch (...) {
            risposta->errore = "errore del disco";
        }
        return risposta;
    });
    return dettaglio::attendiDisco<R>(std::move(futuro));
}

}  // namespace tovrin
