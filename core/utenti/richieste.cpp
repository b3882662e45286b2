/*
 * Builds, encodes, checks and parses the requests a person makes to join. creaRichiesta derives an
 * identity from the password and signs the request tuple, then returns the request with its code
 * and fingerprint. codiceRichiesta turns a request into the prefix followed by base64url JSON, and
 * leggiRichiesta undoes that, returning the result only if richiestaValida holds. Creating and
 * checking both build the signed text through testoFirmato, and both bound the Argon2id cost with
 * entro, so the two sides sign and verify the same tuple under the same limits.
 */
#include "core/utenti/richieste.h"

#include "core/crypto/buffer_sicuro.h"
#include "core/crypto/casuali.h"
#include "core/crypto/codifiche.h"
#include "core/crypto/coppie.h"
#include "core/crypto/impronte.h"
#include "core/crypto/json_canonico.h"
#include "core/crypto/spazi_js.h"
#include "core/logins/testi.h"
#include "core/utenti/campi_json.h"

namespace tovrin {

namespace {

using Json = nlohmann::ordered_json;

// Opens every signed tuple. It is a separate constant from the code's prefix, which adds a colon.
constexpr std::string_view kTagRichiesta = "tovrin-richiesta/1";

// Both bounds are inclusive. Going by the tests, ops 6 and mem 268435456 pass, while ops 0, ops 7,
// mem 8191 and mem 268435457 are refused.
bool entro(std::int64_t ops, std::int64_t mem) {
    return ops >= kKdfMinimo.ops && ops <= kKdfMassimoInvito.ops && mem >= kKdfMinimo.mem &&
           mem <= kKdfMassimoInvito.mem;
}

// The signed text, from the fields as stored (a number stays written as its writer wrote it).
std::string testoFirmato(const Json& r) {
    // The signature is left out of the tuple, so signing can happen before r.firma is set. Fields
    // outside the tuple, such as an extra one, do not affect it. at() throws out_of_range on a
    // missing field.
    return testoTupla(Json::array({kTagRichiesta, r.at("nome"), r.at("sale"), r.at("ops"),
                                   r.at("mem"), r.at("pubBox"), r.at("pubFirma")}));
}

std::string nomeAmmesso(std::string_view nome) {
    // Trimmed first, so a name of only spaces, tabs or NBSP counts as blank and padding does not
    // count toward the limit.
    const std::string_view rifilato = rifilaJs(nome);
    if (rifilato.empty()) throw ErroreUtenti("Scrivi il tuo nome.");
    // Counted in UTF-16 units: 30 four-byte emoji make 60 units and pass, while 31 make 62 and are
    // refused.
    if (campi::lunghezzaUtf16(rifilato) > kNomeMassimo) {
        throw ErroreUtenti("Nome troppo lungo (al massimo 60 caratteri).");
    }
    return std::string(rifilato);
}

}  // namespace

// ordered_json keeps insertion order, and that order becomes the field order of the code's JSON.
Json Richiesta::json() const {
    return Json{{"nome", nome},     {"sale", sale},         {"ops", ops},    {"mem", mem},
                {"pubBox", pubBox}, {"pubFirma", pubFirma}, {"firma", firma}};
}

RichiestaCreata creaRichiesta(std::string_view nome, VistaByte password, ParametriKdf parametri) {
    Richiesta r;
    // The name and then the cost are checked before the salt and the slow derivation, so bad input
    // fails without any cost.
    r.nome = nomeAmmesso(nome);
    if (!entro(parametri.ops, parametri.mem)) {
        throw ErroreUtenti("Parametri Argon2id non ammessi in una richiesta.");
    }
    const Byte sale = casuali(kLunghezzaSale);
    // kek lives only inside the lambda, so it is destroyed as soon as the identity is derived.
    Identita identita = [&] {
        const BufferSicuro kek = derivaChiave(password, sale, parametri);
        return identitaDaKek(kek);
    }();
    r.sale = aBase64Url(sale);
    r.ops = parametri.ops;
    r.mem = parametri.mem;
    r.pubBox = aBase64Url(identita.box.pubblica);
    r.pubFirma = aBase64Url(identita.firma.pubblica);
    // Signed last, after every field of the tuple is set. json() here still carries an empty
    // firma, which testoFirmato ignores.
    r.firma = firmaTesto(identita.firma.privata, testoFirmato(r.json()));
    identita.firma.privata.azzera();
    identita.box.privata.azzera();
    std::string codice = codiceRichiesta(r);
    std::string impronta = improntaChiave(r.pubFirma);
    return {std::move(r), std::move(codice), std::move(impronta)};
}

bool richiestaValida(const Json& r) {
    try {
        const std::string* nome = campi::testo(r, "nome");
        if (!nome || !utf8Valido(*nome) || rifilaJs(*nome).empty() ||
            campi::lunghezzaUtf16(*nome) > kNomeMassimo) {
            return false;
        }
        const std::string* sale = campi::testo(r, "sale");
        const std::string* pubBox = campi::testo(r, "pubBox");
        const std::string* pubFirma = campi::testo(r, "pubFirma");
        const std::string* firma = campi::testo(r, "firma");
        if (!sale || !b64Valido(*sale, kLunghezzaSale) || !pubBox ||
            !b64Valido(*pubBox, kLunghezzaPubblica) || !pubFirma ||
            !b64Valido(*pubFirma, kLunghezzaPubblica) || !firma) {
            return false;
        }
        const auto ops = campi::intero(r, "ops");
        const auto mem = campi::intero(r, "mem");
        if (!ops || !mem || !entro(*ops, *mem)) return false;
        return verificaTesto(*pubFirma, testoFirmato(r), *firma);
    } catch (const std::exception&) {
        return false;  // a text that is not UTF-8 somewhere in the tuple
    }
}

std::string codiceRichiesta(const Richiesta& richiesta) {
    return std::string(kPrefissoRichiesta) + aBase64Url(testoInByte(testoTupla(richiesta.json())));
}

Richiesta leggiRichiesta(std::string_view codice) {
    // White space is dropped before the prefix check, so a code with leading spaces or broken over
    // lines still matches.
    const std::string compatto = compattaSpazi(codice, "");
    if (!std::string_view(compatto).starts_with(kPrefissoRichiesta)) {
        throw ErroreUtenti("Non è un codice di richiesta di tovrin.");
    }
    const auto illeggibile = [] {
        return ErroreUtenti("Codice di richiesta incompleto o illeggibile.");
    };
    Json r;
    // Base64url and UTF-8 failures arrive as Errore. Bad JSON does not throw, because parse runs
    // with exceptions off and yields a discarded value instead.
    try {
        const Byte byte = daBase64Url(std::string_view(compatto).substr(kPrefissoRichiesta.size()));
        const std::string testo = byteInTesto(byte);
        r = Json::parse(testo, nullptr, false);
    } catch (const Errore&) {
        throw illeggibile();
    }
    if (r.is_discarded()) throw illeggibile();
    if (!richiestaValida(r)) {
        throw ErroreUtenti("Codice di richiesta non valido o manomesso (la firma non torna).");
    }
    Richiesta letta;
    // The signature covers the name as stored, spaces included, while the returned name is
    // trimmed.
    letta.nome = rifilaJs(r["nome"].get_ref<const std::string&>());
    letta.sale = r["sale"].get<std::string>();
    // campi::intero accepted this value in richiestaValida, so the dereference holds; a cost
    // written as 1.0 comes back as the integer 1.
    letta.ops = *campi::intero(r, "ops");
    letta.mem = *campi::intero(r, "mem");
    letta.pubBox = r["pubBox"].get<std::string>();
    letta.pubFirma = r["pubFirma"].get<std::string>();
    letta.firma = r["firma"].get<std::string>();
    return letta;
}

}  // namespace tovrin
