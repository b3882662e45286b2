/*
 * Keeps the whole file as an optional byte buffer, where nullopt stands for a file that does not
 * exist and distruggi returns it to that state. Each write replaces contenuto_ in one step. The
 * conditional writes first compare it with what the caller saw, and conBlocco queues jobs in the
 * Serratura as the disk backend does.
 */
#include "replication/places/file_memoria.h"

#include "core/crypto/confronti.h"
#include "core/crypto/impronte.h"

namespace tovrin {

QCoro::Task<std::optional<Byte>> FileMemoria::leggi() {
    co_return contenuto_;
}

QCoro::Task<bool> FileMemoria::accoda(std::uint64_t posizione, Byte dati,
                                      std::uint64_t lunghezzaVista) {
    const std::uint64_t attuale = contenuto_ ? contenuto_->size() : 0;
    // Example: with 10 bytes held, lunghezzaVista 10 and posizione 7, bytes 0–6 are kept and dati
    // is appended. A posizione past the end is refused, so resize only ever shrinks.
    if (attuale != lunghezzaVista || posizione > attuale) co_return false;
    Byte nuovo = contenuto_ ? std::move(*contenuto_) : Byte{};
    nuovo.resize(static_cast<std::size_t>(posizione));
    nuovo.insert(nuovo.end(), dati.begin(), dati.end());
    contenuto_ = std::move(nuovo);
    co_return true;
}

QCoro::Task<void> FileMemoria::riscrivi(Byte dati) {
    contenuto_ = std::move(dati);
    co_return;
}

QCoro::Task<bool> FileMemoria::sostituisciSeUguale(Byte dati, std::uint64_t lunghezzaVista,
                                                   Byte improntaVista) {
    // A missing file never matches, even with lunghezzaVista 0.
    if (!contenuto_ || contenuto_->size() != lunghezzaVista ||
        !stessiByte(blake2b(*contenuto_, kImprontaContenuto), improntaVista))
        co_return false;
    contenuto_ = std::move(dati);
    co_return true;
}

QCoro::Task<void> FileMemoria::sostituisciConLapide(Byte dati) {
    contenuto_ = std::move(dati);
    co_return;
}

QCoro::Task<void> FileMemoria::distruggi() {
    contenuto_.reset();
    co_return;
}

QCoro::Task<void> FileMemoria::conBlocco(std::function<QCoro::Task<void>()> lavoro) {
    co_await serratura_.esegui(std::move(lavoro));
}

}  // namespace tovrin
