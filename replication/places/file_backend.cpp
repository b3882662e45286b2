/*
 * Default bodies for the optional operations of FileBackend. Each one a backend does not override
 * raises an Errore naming the operation, in step with its ha*() answering false. lunghezza instead
 * falls back on a full read through the backend's own leggi().
 */
#include "replication/places/file_backend.h"

#include "core/crypto/errore.h"

namespace tovrin {

namespace {
// Marked noreturn, so the co_return after each call below is never reached; it only makes each
// body a coroutine of its declared Task type.
[[noreturn]] void manca(const char* operazione) {
    throw Errore(std::string("Operazione non disponibile per questo file: ") + operazione + ".");
}
}  // namespace

QCoro::Task<std::optional<Byte>> FileBackend::leggiInizio(std::size_t) {
    manca("leggiInizio");
    co_return std::nullopt;
}

QCoro::Task<std::uint64_t> FileBackend::lunghezza() {
    const auto contenuto = co_await leggi();
    // A missing file (nullopt) counts as length 0, the same as an empty one; a 12-byte content
    // gives 12.
    co_return contenuto ? std::uint64_t{contenuto->size()} : std::uint64_t{0};
}

QCoro::Task<bool> FileBackend::accoda(std::uint64_t, Byte, std::uint64_t) {
    manca("accoda");
    co_return false;
}
QCoro::Task<void> FileBackend::riscrivi(Byte) {
    manca("riscrivi");
    co_return;
}
QCoro::Task<void> FileBackend::sostituisciConLapide(Byte) {
    manca("sostituisciConLapide");
    co_return;
}
QCoro::Task<bool> FileBackend::sostituisciSeUguale(Byte, std::uint64_t, Byte) {
    manca("sostituisciSeUguale");
    co_return false;
}
QCoro::Task<void> FileBackend::distruggi() {
    manca("distruggi");
    co_return;
}
QCoro::Task<std::vector<VersioneFile>> FileBackend::versioniRecenti(std::int64_t,
                                                                    std::set<std::string>) {
    manca("versioniRecenti");
    co_return std::vector<VersioneFile>{};
}

QCoro::Task<void> FileBackend::dimenticaVersioni(std::set<std::string>) {
    manca("dimenticaVersioni");
    co_return;
}

}  // namespace tovrin
