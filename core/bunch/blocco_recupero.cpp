/*
 * Creates, reads and opens recovery blocks: a kek wrapped under a key derived from the secret part
 * of a recovery code, kept as canonical JSON named by its fingerprint in the recovery folder. The
 * code's remaining characters are stored in the clear as numero, so opening can match a code to
 * its block before the costly derivation. The wrapping is bound by legameRecupero to the Bunch and
 * the optional user id, so opening must use the same binding. Creation refuses what a reader would
 * refuse, and reading and opening give nothing rather than raising on bad input.
 */
#include "core/bunch/blocco_recupero.h"

#include <regex>

#include "core/bunch/codice_recupero.h"
#include "core/bunch/errori.h"
#include "core/bunch/legami.h"
#include "core/bunch/lettura_json.h"
#include "core/bunch/nomi_blocchi.h"
#include "core/crypto/casuali.h"
#include "core/crypto/cifratura.h"
#include "core/crypto/codifiche.h"
#include "core/crypto/impronte.h"
#include "core/crypto/json_canonico.h"
#include "core/utenti/campi_json.h"

namespace tovrin {

namespace {

using Json = nlohmann::ordered_json;

// What a reader accepts: a block outside it would be printed and never open.
bool parametriAccettati(std::int64_t ops, std::int64_t mem) {
    // Creation and reading share these bounds: ops from 1 to 8, and mem from 8192 to 1073741824.
    return ops >= 1 && ops <= 8 && mem >= 8192 && mem <= 1073741824;
}

bool idUtenteValido(std::string_view id) {
    // "u" followed by exactly 20 lower-case hex digits; the regex is built once and reused.
    static const std::regex forma("^u[0-9a-f]{20}$");
    return std::regex_match(id.begin(), id.end(), forma);
}

// The key a code derives for a block: from its 32 secret characters.
BufferSicuro chiaveDelCodice(const BufferSicuro& normale, VistaByte sale, ParametriKdf kdf) {
    // Only the first kCaratteriSegreti characters reach the key derivation; the rest become the
    // clear numero.
    return derivaChiave(normale.testo().substr(0, kCaratteriSegreti), sale, kdf);
}

}  // namespace

BloccoRecuperoNuovo creaBloccoRecupero(std::string_view idBunch, VistaByte kek,
                                       std::string_view codice, std::string_view creata,
                                       ParametriKdf parametri,
                                       std::optional<std::string_view> utente) {
    // Every check runs before any derivation or randomness, and each failure throws
    // ErroreCassaforte.
    if (!codiceRecuperoValido(codice)) throw ErroreCassaforte("Codice di recupero non valido.");
    if (utente && !idUtenteValido(*utente)) throw ErroreCassaforte("Id utente non valido.");
    if (!parametriAccettati(parametri.ops, parametri.mem))
        throw ErroreCassaforte("Parametri della chiave di recupero non accettabili.");
    const BufferSicuro normale = normalizzaCodiceRecupero(codice);
    BloccoRecupero b;
    b.bunch = std::string(idBunch);
    b.creata = std::string(creata);
    // numero is the tail of the normalized code after the secret part.
    b.numero = std::string(normale.testo().substr(kCaratteriSegreti));
    b.kdf = parametri;
    // Each block gets a fresh salt, so two blocks made from the same code derive different keys
    // and have different names.
    b.sale = casuali(kLunghezzaSale);
    if (utente) b.utente = std::string(*utente);
    {
        // The inner scope drops the derived key as soon as the kek is wrapped.
        const BufferSicuro k = chiaveDelCodice(normale, b.sale, parametri);
        b.avvolta = aBase64Url(cifra(k, kek, legameRecupero(idBunch, utente)));
    }
    Json j = Json::object();
    j["formato"] = dominio::kRecupero;
    j["bunch"] = b.bunch;
    j["creata"] = b.creata;
    j["numero"] = b.numero;
    j["kdf"] = {{"ops", parametri.ops}, {"mem", parametri.mem}, {"sale", aBase64Url(b.sale)}};
    j["avvolta"] = b.avvolta;
    // "utente" is written only for a block bound to a user; the binding at creation and at opening
    // must agree on it.
    if (b.utente) j["utente"] = *b.utente;
    Byte dati = fileCanonico(j);
    b.nome = percorsoBlocco(blocchi::kRecuperi, improntaDi(dati) + ".json");
    return {{b.nome, std::move(dati)}, std::move(b)};
}

std::optional<BloccoRecupero> leggiBloccoRecupero(std::string_view nome, VistaByte byte,
                                                  std::string_view idBunch) {
    // The name checks match those for access blocks: an optional folder, then 32 lower-case hex
    // digits that equal the content's fingerprint, then ".json".
    const std::string cartella = std::string(blocchi::kRecuperi) + "/";
    if (nome.starts_with(cartella)) nome.remove_prefix(cartella.size());
    if (nome.size() != 37 || !nome.ends_with(".json")) return std::nullopt;
    for (const char c : nome.substr(0, 32))
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return std::nullopt;
    if (nome.substr(0, 32) != improntaDi(byte)) return std::nullopt;

    const Json j = leggiJsonOScarto(byte);
    if (!j.is_object()) return std::nullopt;
    const std::string* formato = campi::testo(j, "formato");
    const std::string* bunch = campi::testo(j, "bunch");
    const std::string* avvolta = campi::testo(j, "avvolta");
    const Json* kdf = campi::campo(j, "kdf");
    if (!formato || *formato != dominio::kRecupero || !bunch || *bunch != idBunch || !avvolta ||
        !kdf || !kdf->is_object()) {
        return std::nullopt;
    }
    const std::string* sale = campi::testo(*kdf, "sale");
    const auto ops = campi::intero(*kdf, "ops");
    const auto mem = campi::intero(*kdf, "mem");
    // ops and mem must fall within the same bounds creation enforces.
    if (!sale || !b64Valido(*sale) || !ops || !mem || !parametriAccettati(*ops, *mem)) {
        return std::nullopt;
    }
    BloccoRecupero b;
    // "utente" is optional, but when present it must be text shaped like a user id.
    if (const Json* utente = campi::campo(j, "utente")) {
        if (!utente->is_string() || !idUtenteValido(utente->get<std::string>()))
            return std::nullopt;
        b.utente = utente->get<std::string>();
    }
    // The stored name always carries the folder, whichever form was given.
    b.nome = cartella + std::string(nome);
    b.bunch = *bunch;
    // "creata" and "numero" are optional and stay empty when missing.
    if (const std::string* creata = campi::testo(j, "creata")) b.creata = *creata;
    if (const std::string* numero = campi::testo(j, "numero")) b.numero = *numero;
    b.kdf = {*ops, *mem};
    b.sale = daBase64Url(*sale);
    b.avvolta = *avvolta;
    return b;
}

std::optional<BufferSicuro> apriBloccoRecupero(const BloccoRecupero& blocco,
                                               std::string_view codice) {
    const BufferSicuro normale = normalizzaCodiceRecupero(codice);
    const std::string_view s = normale.testo();
    // A code of the wrong length or with another tail is refused before the costly derivation.
    if (s.size() != kCaratteriCodice || s.substr(kCaratteriSegreti) != blocco.numero)
        return std::nullopt;
    // Any Errore from deriving, decoding or decrypting gives nothing, as does a wrong code or a
    // binding that does not match.
    try {
        const BufferSicuro k = chiaveDelCodice(normale, blocco.sale, blocco.kdf);
        return decifra(k, daBase64Url(blocco.avvolta), legameRecupero(blocco.bunch, blocco.utente));
    } catch (const Errore&) {
        return std::nullopt;
    }
}

}  // namespace tovrin
