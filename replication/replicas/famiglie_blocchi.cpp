/*
 * Works out the fingerprint a block must have from its family folder and its name, and checks
 * block data against it. It also reduces a Bunch header to a comparison key. controlloDellaTestata
 * turns that key into a check that throws ErroreTestataAltrui when a place holds another header.
 */
#include "replication/replicas/famiglie_blocchi.h"

#include "core/bunch/lettura_json.h"
#include "core/bunch/nomi_blocchi.h"
#include "core/crypto/impronte.h"
#include "core/crypto/json_canonico.h"
#include "replication/places/errori_luogo.h"

namespace tovrin {

namespace {

using Json = nlohmann::ordered_json;

// A member as the page's scripts read it: a missing one is written as null.
Json membro(const Json& oggetto, const char* nome) {
    // A non-object, such as the null returned for a missing "kdf", gives null as well, so a nested
    // lookup like membro(membro(t, "kdf"), "alg") never throws.
    if (!oggetto.is_object()) return nullptr;
    auto it = oggetto.find(nome);
    return it == oggetto.end() ? Json(nullptr) : *it;
}

}  // namespace

std::optional<std::string> improntaInFamiglia(std::string_view famiglia, std::string_view nome) {
    if (famiglia == "seg") {
        auto n = leggiNomeSegmento(nome);
        if (!n) return std::nullopt;
        return n->impronta;
    }
    // Deposit keys and deposits are named either way.
    if (famiglia == "dep" || famiglia == "in") {
        // The deposit-name pattern is tried first; only when it fails is the plain
        // "fingerprint.json" form tried.
        if (auto i = improntaDeposito(nome)) return i;
        return improntaFileJson(nome);
    }
    if (famiglia == "acc" || famiglia == "rec") return improntaFileJson(nome);
    if (famiglia == "ins") return improntaDepositoGettone(nome);
    if (famiglia == "ric") return improntaRicevuta(nome);
    return std::nullopt;
}

std::optional<std::string> improntaPercorso(std::string_view percorso) {
    // Split at the first slash: "seg/acc/x.json" gives family "seg" with name "acc/x.json", which
    // the segment pattern rejects. With no slash at all, as for tovrin.json, there is no
    // fingerprint.
    const auto barra = percorso.find('/');
    if (barra == std::string_view::npos) return std::nullopt;
    return improntaInFamiglia(percorso.substr(0, barra), percorso.substr(barra + 1));
}

bool bloccoSano(std::string_view percorso, VistaByte dati) {
    const std::optional<std::string> impronta = improntaPercorso(percorso);
    // Short-circuits: the data is never hashed when the path has no fingerprint.
    return impronta && improntaDi(dati) == *impronta;
}

std::string chiaveTestata(const Json& t) {
    const Json kdf = membro(t, "kdf");
    return testoTupla(
        Json::array({membro(t, "formato"), membro(t, "id"), membro(kdf, "alg"), membro(kdf, "ops"),
                     membro(kdf, "mem"), membro(kdf, "sale"), membro(t, "chiave")}));
}

bool stessaTestata(const Json& a, const Json& b) {
    return chiaveTestata(a) == chiaveTestata(b);
}

bool testataDelBunch(const Json& testata, std::string_view idBunch) {
    const Json id = membro(testata, "id");
    return id.is_string() && id.get_ref<const std::string&>() == idBunch;
}

Json testataDaByte(VistaByte dati) {
    Json testata = leggiJsonOScarto(dati);
    // Readable JSON that is not an object, such as an array, is discarded like unreadable bytes.
    if (!testata.is_object()) return Json(Json::value_t::discarded);
    return testata;
}

Luogo::ControlloTestata controlloDellaTestata(Json testata) {
    // The expected key is computed once, when the check is built, and is owned by the closure;
    // each call only works out the key of the header it found.
    return [attesa = chiaveTestata(testata)](VistaByte dati) {
        Json trovata = testataDaByte(dati);
        // A null header in the error means the bytes were unreadable or not an object; otherwise
        // the header found is moved into the error.
        if (trovata.is_discarded()) throw ErroreTestataAltrui(nullptr);
        if (chiaveTestata(trovata) != attesa) throw ErroreTestataAltrui(std::move(trovata));
    };
}

}  // namespace tovrin
