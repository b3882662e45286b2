/*
 * Builds, reads and sets up the identity block that each replica keeps for itself. identitaReplica
 * reads the block or, if allowed, writes one only when none is there and then reads back whatever
 * is there. identificaCopie runs this over a list of opened replicas and updates the registry.
 * nuovaIdentita first removes the block from a single-file container, so identitaReplica then sees
 * it missing and creates a new one.
 */
#include "replication/replicas/identita.h"

#include <set>

#include "core/bunch/errori.h"
#include "core/bunch/lettura_json.h"
#include "core/bunch/nomi_blocchi.h"
#include "core/crypto/casuali.h"
#include "core/crypto/codifiche.h"
#include "core/crypto/json_canonico.h"
#include "core/logins/tempo.h"
#include "replication/places/luogo_file.h"

namespace tovrin {

namespace {

using Json = nlohmann::ordered_json;

// 9 bytes encode to 12 base64url characters with no padding, the length the tests check.
constexpr std::size_t kByteIdentita = 9;

}  // namespace

Byte bloccoIdentita(std::string_view idBunch, std::string_view identita, std::string_view creata) {
    // ordered_json keeps insertion order, so the block lists formato, cassaforte, copia, creata in
    // that order.
    Json j = Json::object();
    j["formato"] = kFormatoCopia;
    j["cassaforte"] = idBunch;
    j["copia"] = identita;
    j["creata"] = creata;
    return fileCanonico(j);
}

std::optional<std::string> leggiIdentita(VistaByte dati, std::string_view idBunch) {
    const Json j = leggiJsonOScarto(dati);
    if (!j.is_object()) return std::nullopt;
    // Only string members count; a member of any other type is treated as missing. creata is never
    // checked.
    const auto testo = [&](const char* campo) -> const Json* {
        auto it = j.find(campo);
        return it != j.end() && it->is_string() ? &*it : nullptr;
    };
    const Json* formato = testo("formato");
    const Json* cassaforte = testo("cassaforte");
    const Json* copia = testo("copia");
    if (!formato || *formato != kFormatoCopia || !cassaforte || *cassaforte != idBunch || !copia)
        return std::nullopt;
    return copia->get<std::string>();
}

QCoro::Task<std::optional<std::string>> identitaReplica(Luogo& luogo, std::string idBunch,
                                                        bool puoCreare, Registro::Casuale casuale,
                                                        Orario& orario) {
    const std::string nome(blocchi::kCopia);
    // An existing block decides the answer even when it is invalid, in which case the answer is
    // nothing and no new block is written.
    if (auto dati = co_await luogo.leggi(nome)) co_return leggiIdentita(*dati, idBunch);
    if (!puoCreare) co_return std::nullopt;
    // An injected source of random bytes is used when given; otherwise the default one.
    const Byte grezzi = casuale ? casuale(kByteIdentita) : casuali(kByteIdentita);
    const std::string nuova = aBase64Url(grezzi);
    // The success flag of the write is ignored: the result is decided only by the reread below.
    co_await luogo.scriviSeNonEsiste(nome,
                                     bloccoIdentita(idBunch, nuova, isoDaMs(orario.adessoMs())));
    // Whoever wrote first won: read what is there now.
    luogo.rinfresca();
    const auto scritta = co_await luogo.leggi(nome);
    // Nothing there after the write gives no identity.
    if (!scritta) co_return std::nullopt;
    co_return leggiIdentita(*scritta, idBunch);
}

QCoro::Task<void> identificaCopie(Registro& registro, std::string idBunch,
                                  std::vector<CopiaAperta> inLinea, Registro::Casuale casuale,
                                  Orario& orario) {
    for (const auto& copia : inLinea) {
        // Each replica is tried on its own, so one unreachable place does not stop the rest.
        try {
            const auto identita =
                co_await identitaReplica(*copia.luogo, idBunch, true, casuale, orario);
            const auto record = registro.copia(idBunch, copia.id);
            // The registry changes only when both an identity and a record exist and they differ;
            // a missing record is skipped.
            if (identita && record && record->idGlobale != identita)
                registro.impostaIdentita(idBunch, copia.id, *identita);
        } catch (const std::exception&) {
            // identified at the next alignment
        }
    }
}

QCoro::Task<std::string> nuovaIdentita(Registro& registro, std::string idBunch, std::string idCopia,
                                       Luogo& luogo, Registro::Casuale casuale, Orario& orario) {
    const auto copia = registro.copia(idBunch, idCopia);
    if (!copia) throw ErroreCassaforte("Replica non trovata.");
    // Checked in order: the record exists, it is a single-file replica, and the place really is a
    // file container.
    if (!copia->inUnFile()) {
        throw ErroreCassaforte(
            "Solo per le repliche in un file: convertila prima con «Converti in file».");
    }
    auto* contenitore = dynamic_cast<LuogoFile*>(&luogo);
    if (!contenitore) throw ErroreCassaforte("Solo per le repliche in un file.");
    // Named first: GCC 12 cannot build a braced list inside a co_await.
    std::set<std::string> senza{std::string(blocchi::kCopia)};
    // Removing copia.json first is what makes identitaReplica create a new identity instead of
    // reading back the old one.
    co_await contenitore->riscriviSenza(std::move(senza));
    const auto nuova =
        co_await identitaReplica(*contenitore, idBunch, true, std::move(casuale), orario);
    // The container has already been rewritten at this point; only the registry is left unchanged.
    if (!nuova) throw ErroreCassaforte("Non riesco a scrivere l'identità nuova: riprova.");
    registro.impostaIdentita(idBunch, idCopia, *nuova);
    co_return std::string(*nuova);
}

}  // namespace tovrin
