/*
 * Default bodies for the optional operations: writing many blocks at once raises an Errore, and no
 * reason to refuse writes is reported.
 */
#include "core/bunch/luogo.h"

#include "core/crypto/errore.h"

namespace tovrin {

QCoro::Task<std::size_t> Luogo::scriviMolti(std::vector<BloccoNominato>) {
    throw Errore("Questo luogo non scrive più blocchi insieme.");
    co_return std::size_t{0};
}

QCoro::Task<std::optional<std::string>> Luogo::rifiutaScritture() {
    co_return std::nullopt;
}

}  // namespace tovrin
