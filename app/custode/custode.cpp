/*
 * Keeps one password per Bunch in a Portachiavi, hands it out only after a VerificaUtente check,
 * and mirrors the kept ids as a JSON array of strings under kChiaveElenco in the ArchivioRegistro.
 * conserva writes the store first and the list second. leggi reads the store before asking the
 * user, and drops the id from the list when the item is gone. dimentica deletes item by item and
 * rewrites the list after each success. The list is only a cache: reading it tolerates damage, and
 * writing it swallows failures.
 */
#include "app/custode/custode.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "app/messages/messaggi.h"
#include "replication/registry/archivio_registro.h"

namespace tovrin {

namespace {

// Accepts ids of 1 to kMassimoId characters: lengths 0 and 201 fail with "Bunch non valido" before
// the store is touched, while 1 and 200 pass.
void controllaId(std::string_view id) {
    if (id.empty() || id.size() > Custode::kMassimoId)
        throw ErroreCustode(traduci("Bunch non valido"));
}

// A store failure in the words of the operation that met it.
ErroreCustode tradotto(const ErrorePortachiavi& e, std::string_view testo) {
    // When the store is absent altogether, a fixed "not available" text replaces `testo`;
    // otherwise `testo` is the template and {0} is filled with the store's own reason.
    return ErroreCustode(e.nonDisponibile()
                             ? traduci("Deposito sicuro del sistema non disponibile: {0}", e.what())
                             : traduci(std::string(testo), e.what()));
}

}  // namespace

Custode::Custode(Portachiavi& portachiavi, VerificaUtente& verifica, ArchivioRegistro& archivio)
    : portachiavi_(portachiavi), verifica_(verifica), archivio_(archivio) {}

QCoro::Task<bool> Custode::disponibile() {
    // The answer is remembered after the first call that completes, including the false produced
    // by a throwing check, so later calls never reach verifica_ again.
    if (!disponibile_) {
        bool si = false;
        try {
            si = co_await verifica_.disponibile();
        } catch (const std::exception&) {
        }
        disponibile_ = si;
    }
    co_return *disponibile_;
}

std::vector<std::string> Custode::conservati() const {
    std::vector<std::string> ids;
    try {
        // A missing key reads as an empty list.
        const std::optional<std::string> testo = archivio_.valore(kChiaveElenco);
        if (!testo) return ids;
        // Parsing with exceptions off yields a discarded value that is not an array, so text that
        // is not JSON, or a JSON object, reads as no ids. Non-string entries are skipped: ["a", 3,
        // null, "b"] gives a, b.
        const nlohmann::json elenco = nlohmann::json::parse(*testo, nullptr, false);
        if (!elenco.is_array()) return ids;
        for (const nlohmann::json& v : elenco)
            if (v.is_string()) ids.push_back(v.get<std::string>());
    } catch (const std::exception&) {
        // An unreadable store keeps nothing.
    }
    return ids;
}

// Answers from the list alone, without asking the system's store.
bool Custode::conservata(std::string_view id) const {
    const std::vector<std::string> ids = conservati();
    return std::find(ids.begin(), ids.end(), id) != ids.end();
}

// Keeps the first occurrence of each id in its original order, so ["a","b","a"] is written as
// ["a","b"]. An empty result removes the key instead of writing "[]".
void Custode::scriviElenco(std::vector<std::string> ids) {
    std::vector<std::string> senzaDoppi;
    for (std::string& id : ids)
        if (std::find(senzaDoppi.begin(), senzaDoppi.end(), id) == senzaDoppi.end())
            senzaDoppi.push_back(std::move(id));
    try {
        if (senzaDoppi.empty())
            archivio_.togliValore(kChiaveElenco);
        else
            archivio_.impostaValore(kChiaveElenco, nlohmann::json(senzaDoppi).dump());
    } catch (const std::exception&) {
        // The list only saves asking the store; the store stays the truth.
    }
}

// The store write comes first, so a failed save never adds the id to the list. Keeping an id
// already listed appends it again, and scriviElenco collapses the duplicate.
QCoro::Task<void> Custode::conserva(std::string id, BufferSicuro password) {
    controllaId(id);
    try {
        co_await portachiavi_.salva(id, std::move(password));
    } catch (const ErrorePortachiavi& e) {
        throw tradotto(e, "Non riesco a conservare la password: {0}");
    }
    std::vector<std::string> ids = conservati();
    ids.push_back(std::move(id));
    scriviElenco(std::move(ids));
}

QCoro::Task<std::optional<BufferSicuro>> Custode::leggi(std::string id, std::string motivo) {
    controllaId(id);
    std::optional<BufferSicuro> segreto;
    try {
        segreto = co_await portachiavi_.leggi(id);
    } catch (const ErrorePortachiavi& e) {
        throw tradotto(e, "Deposito sicuro del sistema: {0}");
    }
    // A missing item throws with manca() true before verifica_.chiedi runs, so the user sees no
    // dialog. The id leaves the list first.
    if (!segreto) {
        std::vector<std::string> ids = conservati();
        std::erase(ids, id);
        scriviElenco(std::move(ids));
        throw ErroreCustode("manca", true);
    }
    // Only confermata returns the secret; scaduta throws and negata yields nothing. Exceptions
    // from chiedi itself are not caught here.
    switch (co_await verifica_.chiedi(std::move(motivo))) {
        case VerificaUtente::Esito::confermata:
            co_return segreto;
        case VerificaUtente::Esito::scaduta:
            throw ErroreCustode(traduci("Il sistema non ha confermato in tempo che sei tu."));
        case VerificaUtente::Esito::negata:
            break;
    }
    co_return std::nullopt;
}

QCoro::Task<void> Custode::dimentica(std::vector<std::string> ids) {
    // An invalid id is never sent to the store but is still erased from the list below.
    for (std::size_t i = 0; i < ids.size(); ++i) {
        // An id that could not name an item has nothing to forget.
        const bool valido = !ids[i].empty() && ids[i].size() <= kMassimoId;
        try {
            if (valido) co_await portachiavi_.cancella(ids[i]);
        } catch (const ErrorePortachiavi& e) {
            // restano starts at the refused id. The earlier ids were already deleted and dropped
            // from the list, so they are not included.
            std::vector<std::string> restano(ids.begin() + static_cast<std::ptrdiff_t>(i),
                                             ids.end());
            ErroreCustode t = tradotto(e, "Non riesco a cancellare la password conservata: {0}");
            throw ErroreCustode(t.what(), false, std::move(restano));
        }
        // The list is rewritten after each deletion, so a later refusal leaves the earlier
        // removals in place.
        std::vector<std::string> elenco = conservati();
        std::erase(elenco, ids[i]);
        scriviElenco(std::move(elenco));
    }
}

}  // namespace tovrin
