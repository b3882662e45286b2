/*
 * Forwards listing and reading to the current place, and makes each write-if-absent fall back to
 * other replicas when the current place throws. On such a failure it asks `altre_` for candidates
 * and writes the same bytes to them in order. The first candidate that does not throw becomes
 * `luogo_` and is reported through `passata_`.
 */
#include "replication/sync/luogo_in_uso.h"

#include <exception>

#include "core/bunch/errori.h"

namespace tovrin {

LuogoInUso::LuogoInUso(std::shared_ptr<Luogo> luogo, Altre altre, Passata passata)
    : luogo_(std::move(luogo)), altre_(std::move(altre)), passata_(std::move(passata)) {}

QCoro::Task<std::vector<std::string>> LuogoInUso::elenca(std::string sotto) {
    // A local copy keeps this place alive across the suspension even if a failing write elsewhere
    // replaces `luogo_` meanwhile.
    const std::shared_ptr<Luogo> luogo = luogo_;
    std::vector<std::string> nomi = co_await luogo->elenca(std::move(sotto));
    co_return nomi;
}

QCoro::Task<std::optional<Byte>> LuogoInUso::leggi(std::string percorso) {
    const std::shared_ptr<Luogo> luogo = luogo_;
    std::optional<Byte> dati = co_await luogo->leggi(std::move(percorso));
    co_return dati;
}

QCoro::Task<bool> LuogoInUso::scriviSeNonEsiste(std::string percorso, Byte dati) {
    // The Bunch may move to another place while this write waits.
    const std::shared_ptr<LuogoInUso> io = shared_from_this();
    // Holds the first failure so it can be rethrown when no candidate takes the block.
    std::exception_ptr errore;
    {
        const std::shared_ptr<Luogo> luogo = luogo_;
        try {
            // `dati` is copied because the original bytes are needed again for every candidate.
            Byte copia(dati);
            const bool scritto = co_await luogo->scriviSeNonEsiste(percorso, std::move(copia));
            co_return scritto;
        } catch (const ErroreCassaforte&) {
            // This error type is passed on unchanged, with no fallback.
            throw;
        } catch (const std::exception&) {
            errore = std::current_exception();
        }
    }
    // Without a source of candidates the original error is what the caller sees.
    if (!altre_) std::rethrow_exception(errore);
    std::vector<Candidata> altre = co_await altre_();
    for (auto& candidata : altre) {
        bool scritto = false;
        try {
            Byte copia(dati);
            const bool fatto =
                co_await candidata.luogo->scriviSeNonEsiste(percorso, std::move(copia));
            scritto = fatto;
        } catch (const std::exception&) {
            // A candidate that throws is skipped and the next one is tried.
            continue;
        }
        // The switch happens even when the candidate answers false, because the block already
        // existed there.
        luogo_ = candidata.luogo;
        if (passata_) passata_(candidata.copia);
        co_return scritto;
    }
    // No candidate, or every candidate failed: the original error is rethrown.
    std::rethrow_exception(errore);
}

}  // namespace tovrin
