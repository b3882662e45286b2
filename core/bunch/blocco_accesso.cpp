/*
 * Builds, reads, checks and opens access blocks. creaBloccoAccesso writes the envelope JSON into
 * guarded memory through busta, seals it to the recipient's box key, signs the field tuple from
 * tuplaDi and names the canonical file by its fingerprint. leggiBloccoAccesso turns a file into a
 * BloccoAccesso only when its name matches its fingerprint and every field has the right shape and
 * range. firmaBloccoValida and apriBloccoAccesso both take that read block: one checks the
 * signature over the same tuple that creation signed, the other opens the envelope and sorts its
 * keys by epoch through epocaDi.
 */
#include "core/bunch/blocco_accesso.h"

#include <sodium.h>

#include <cstring>
#include <nlohmann/json.hpp>
#include <utility>

#include "core/bunch/legami.h"
#include "core/bunch/lettura_json.h"
#include "core/crypto/chiavi.h"
#include "core/crypto/codifiche.h"
#include "core/crypto/errore.h"
#include "core/crypto/impronte.h"
#include "core/crypto/json_canonico.h"
#include "core/utenti/campi_json.h"

namespace tovrin {

namespace {

using json = nlohmann::ordered_json;
using campi::testo;

// Creation always prefixes names with this folder; reading accepts a name with or without it.
constexpr std::string_view kCartella = "acc/";
// What a block may say.
constexpr auto kOpsMassimo = static_cast<std::uint64_t>(kKdfMassimoRichieste.ops);
// These bound the ops and mem a block may name; the lowest ops allowed, 1, is given where
// leggiBloccoAccesso reads the field.
constexpr auto kMemMinima = static_cast<std::uint64_t>(kKdfMinimo.mem);
constexpr auto kMemMassima = static_cast<std::uint64_t>(kKdfMassimoRichieste.mem);

// The exact fields that are signed and verified: creation and firmaBloccoValida both build this
// tuple, so a field left out here would not be covered by the signature. The signature itself is
// not in it, and the domain tag comes first.
json tuplaDi(const BloccoAccesso& b) {
    return json::array({dominio::kAccesso, b.bunch, b.id, b.ops, b.mem, b.sale, b.pubBox,
                        b.pubFirma, b.epoca, b.busta, b.da, b.chiaveDa});
}

// "3" or "3~1": the epoch, or nothing for any other label.
std::optional<std::uint64_t> epocaDi(std::string_view etichetta) {
    // With no tilde, find gives npos and substr(0, npos) keeps the whole label as the epoch.
    const std::size_t tilde = etichetta.find('~');
    const std::string_view epoca = etichetta.substr(0, tilde);
    // Only plain digits, between 1 and massimo of them, with no sign: "1234567" (7 digits), "x"
    // and "1~1234" (4-digit suffix) are all refused.
    const auto cifre = [](std::string_view s, std::size_t massimo) {
        if (s.empty() || s.size() > massimo) return false;
        for (const char c : s)
            if (c < '0' || c > '9') return false;
        return true;
    };
    if (!cifre(epoca, 6)) return std::nullopt;
    if (tilde != std::string_view::npos && !cifre(etichetta.substr(tilde + 1), 3))
        return std::nullopt;
    // At most 6 digits, so the sum cannot overflow. Leading zeros are allowed: "03" reads as epoch
    // 3.
    std::uint64_t e = 0;
    for (const char c : epoca)
        e = e * 10 + static_cast<std::uint64_t>(c - '0');
    return e;
}

// The envelope's JSON, written straight into guarded memory: the keys never sit in an
// ordinary string.
BufferSicuro busta(std::string_view idBunch, std::string_view id, std::string_view radice,
                   const ChiaviPerEpoca& chiavi) {
    // The head holds only the format, the ids and the public root key, so it can be built in an
    // ordinary string; only the keys go into guarded memory.
    std::string testa = "{\"f\":";
    scriviStringaJson(testa, dominio::kAccesso);
    testa += ",\"bunch\":";
    scriviStringaJson(testa, idBunch);
    testa += ",\"id\":";
    scriviStringaJson(testa, id);
    testa += ",\"radice\":";
    scriviStringaJson(testa, radice);
    testa += ",\"chiavi\":{";
    // Every label and base64url key is prepared first, so that the total size is known before the
    // single guarded buffer is allocated.
    std::vector<std::pair<std::string, BufferSicuro>> voci;
    // The 2 is for the closing "}}" written last.
    std::size_t totale = testa.size() + 2;
    for (const auto& [epoca, elenco] : chiavi) {
        for (std::size_t i = 0; i < elenco.size(); ++i) {
            // Every entry but the first starts with a comma. For epoch 2 with two keys the labels
            // come out as ,"2":" and ,"2~1":" with no suffix on the first key.
            std::string etichetta = voci.empty() ? "\"" : ",\"";
            etichetta += std::to_string(epoca);
            if (i > 0) etichetta += "~" + std::to_string(i);
            etichetta += "\":\"";
            BufferSicuro b64 = aBase64UrlSicuro(elenco[i]);
            // The 1 is for the closing quote after each key. Base64url characters need no JSON
            // escaping, so the key is written as it is.
            totale += etichetta.size() + b64.size() + 1;
            voci.emplace_back(std::move(etichetta), std::move(b64));
        }
    }
    // metti writes with no bounds check, so totale must equal exactly the bytes written below: the
    // head, each label, key and quote, then "}}".
    BufferSicuro testo(totale);
    std::uint8_t* p = testo.data();
    // Empty parts skip memcpy, so an empty view's data pointer is never passed to it.
    const auto metti = [&p](VistaByte parte) {
        if (!parte.empty()) std::memcpy(p, parte.data(), parte.size());
        p += parte.size();
    };
    const auto mettiTesto = [&metti](std::string_view s) {
        metti(VistaByte(reinterpret_cast<const std::uint8_t*>(s.data()), s.size()));
    };
    mettiTesto(testa);
    for (const auto& [etichetta, b64] : voci) {
        mettiTesto(etichetta);
        metti(b64.vista());
        mettiTesto("\"");
    }
    mettiTesto("}}");
    return testo;
}

// The texts of a parsed envelope are wiped where they lie before it goes.
void azzeraTesti(json& valore) noexcept {
    // Only string values are wiped, in place; the recursion reaches the values nested in arrays
    // and objects.
    if (valore.is_string()) {
        auto& s = valore.get_ref<std::string&>();
        sodium_memzero(s.data(), s.size());
    } else if (valore.is_structured()) {
        for (auto& figlio : valore)
            azzeraTesti(figlio);
    }
}

// Only a JSON integer is accepted, so text such as "3" and floats are refused. nlohmann keeps
// non-negative numbers as unsigned and negative ones as signed, so both forms are range-checked.
// In the signed branch a negative value is refused before the cast, so -1 cannot wrap into a huge
// number.
std::optional<std::uint64_t> intero(const json& j, const char* campo, std::uint64_t minimo,
                                    std::uint64_t massimo) {
    const auto it = j.find(campo);
    if (it == j.end() || !it->is_number_integer()) return std::nullopt;
    if (it->is_number_unsigned()) {
        const auto v = it->get<std::uint64_t>();
        if (v < minimo || v > massimo) return std::nullopt;
        return v;
    }
    const auto v = it->get<std::int64_t>();
    if (v < 0 || static_cast<std::uint64_t>(v) < minimo || static_cast<std::uint64_t>(v) > massimo)
        return std::nullopt;
    return static_cast<std::uint64_t>(v);
}

}  // namespace

BloccoNominato creaBloccoAccesso(std::string_view idBunch, const DestinatarioBlocco& destinatario,
                                 const ChiaviPerEpoca& chiavi, std::string_view radice,
                                 const FirmatarioBlocco& firmatario) {
    BloccoAccesso b;
    b.bunch = idBunch;
    b.id = destinatario.id;
    b.ops = destinatario.ops;
    b.mem = destinatario.mem;
    b.sale = destinatario.sale;
    b.pubBox = destinatario.pubBox;
    b.pubFirma = destinatario.pubFirma;
    // The block's epoch is the highest epoch that has at least one key, and stays 0 if none has
    // any. For {0:{k0}, 2:{k2,k2bis}} it is 2.
    for (const auto& [epoca, elenco] : chiavi)
        if (!elenco.empty()) b.epoca = std::max(b.epoca, epoca);
    {
        // The inner scope destroys the plaintext buffer as soon as it has been sealed.
        const BufferSicuro chiaro = busta(idBunch, destinatario.id, radice, chiavi);
        b.busta = aBase64Url(sigilla(daBase64Url(destinatario.pubBox), chiaro.vista()));
    }
    b.da = firmatario.id;
    b.chiaveDa = firmatario.chiave;
    // The signature must be made after every other field is set, since tuplaDi reads them all.
    b.firma = firmaTesto(firmatario.privata, testoTupla(tuplaDi(b)));

    // With ordered_json the keys stay in this order when written. fileCanonico's bytes are what
    // the fingerprint and the name are taken from.
    const json j = {{"formato", dominio::kAccesso},
                    {"bunch", b.bunch},
                    {"id", b.id},
                    {"ops", b.ops},
                    {"mem", b.mem},
                    {"sale", b.sale},
                    {"pubBox", b.pubBox},
                    {"pubFirma", b.pubFirma},
                    {"epoca", b.epoca},
                    {"busta", b.busta},
                    {"da", b.da},
                    {"chiaveDa", b.chiaveDa},
                    {"firma", b.firma}};
    Byte dati = fileCanonico(j);
    // Changing any byte of the file changes its name, so a block cannot be altered and keep its
    // name.
    std::string nome = std::string(kCartella) + improntaDi(dati) + ".json";
    return {std::move(nome), std::move(dati)};
}

std::optional<BloccoAccesso> leggiBloccoAccesso(std::string_view nome, VistaByte dati,
                                                std::string_view idBunch) {
    if (nome.starts_with(kCartella)) nome.remove_prefix(kCartella.size());
    // 37 characters are 32 hex digits plus ".json"; ".JSON" is refused.
    if (nome.size() != 37 || !nome.ends_with(".json")) return std::nullopt;
    // Only lower-case hex is accepted, matching the form of the fingerprint compared next.
    for (const char c : nome.substr(0, 32))
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return std::nullopt;
    // Tying the name to the fingerprint of the content comes before any parsing.
    if (nome.substr(0, 32) != improntaDi(dati)) return std::nullopt;

    const json j = leggiJsonOScarto(dati);
    // Anything that is not a JSON object, including data that did not parse, is refused here.
    if (!j.is_object()) return std::nullopt;
    const std::string* formato = testo(j, "formato");
    const std::string* bunch = testo(j, "bunch");
    const std::string* id = testo(j, "id");
    const std::string* sale = testo(j, "sale");
    const std::string* pubBox = testo(j, "pubBox");
    const std::string* pubFirma = testo(j, "pubFirma");
    const std::string* busta = testo(j, "busta");
    const std::string* da = testo(j, "da");
    const std::string* chiaveDa = testo(j, "chiaveDa");
    const std::string* firma = testo(j, "firma");
    // ops runs from 1 to the ceiling above, mem between the floor and the ceiling, and the epoch
    // may be any non-negative integer.
    const auto ops = intero(j, "ops", 1, kOpsMassimo);
    const auto mem = intero(j, "mem", kMemMinima, kMemMassima);
    const auto epoca = intero(j, "epoca", 0, UINT64_MAX);
    // Salts must decode to 16 bytes and keys to 32. The envelope may be any valid base64url, while
    // id, da and firma only need to be text here.
    if (!formato || *formato != dominio::kAccesso || !bunch || *bunch != idBunch || !id || !ops ||
        !mem || !epoca || !sale || !b64Valido(*sale, 16) || !pubBox || !b64Valido(*pubBox, 32) ||
        !pubFirma || !b64Valido(*pubFirma, 32) || !chiaveDa || !b64Valido(*chiaveDa, 32) ||
        !busta || !b64Valido(*busta) || !da || !firma)
        return std::nullopt;
    BloccoAccesso b;
    b.bunch = *bunch;
    b.id = *id;
    b.ops = *ops;
    b.mem = *mem;
    b.sale = *sale;
    b.pubBox = *pubBox;
    b.pubFirma = *pubFirma;
    b.epoca = *epoca;
    b.busta = *busta;
    b.da = *da;
    b.chiaveDa = *chiaveDa;
    b.firma = *firma;
    return b;
}

bool firmaBloccoValida(const BloccoAccesso& blocco) {
    // This checks only that the holder of chiaveDa, carried in the block itself, signed these
    // fields; whether that key belongs to a trusted signer is left to the caller.
    return verificaTesto(blocco.chiaveDa, testoTupla(tuplaDi(blocco)), blocco.firma);
}

std::optional<BustaAperta> apriBloccoAccesso(const BloccoAccesso& blocco, const CoppiaChiavi& box) {
    // A block meant for another box key is refused before any decryption is tried.
    if (aBase64Url(box.pubblica) != blocco.pubBox) return std::nullopt;
    BufferSicuro chiaro;
    try {
        // If the envelope fails to open, the Errore becomes an empty result.
        chiaro = apriBusta(box, daBase64Url(blocco.busta));
    } catch (const Errore&) {
        return std::nullopt;
    }
    json j = leggiJsonOScarto(chiaro.vista());
    // The decrypted bytes are wiped as soon as they are parsed; the copies inside j are wiped by
    // Pulisci.
    chiaro.azzera();
    // Its destructor wipes j's strings on every way out, early refusals and success alike. The
    // result's keys are copied into guarded buffers before it runs.
    struct Pulisci {
        json& j;
        ~Pulisci() { azzeraTesti(j); }
    } pulisci{j};

    if (!j.is_object()) return std::nullopt;
    const std::string* f = testo(j, "f");
    const std::string* bunch = testo(j, "bunch");
    const std::string* id = testo(j, "id");
    const std::string* radice = testo(j, "radice");
    const auto chiavi = j.find("chiavi");
    // The envelope must name the same format, Bunch and recipient as the outer block, so an
    // envelope taken from another block is refused. Its root must be base64url of 32 bytes.
    if (!f || *f != dominio::kAccesso || !bunch || *bunch != blocco.bunch || !id ||
        *id != blocco.id || !radice || !b64Valido(*radice, 32) || chiavi == j.end() ||
        !chiavi->is_object())
        return std::nullopt;

    BustaAperta aperta;
    aperta.radice = *radice;
    // This marks the epochs whose unsuffixed label has already set the main key.
    std::map<std::uint64_t, bool> conPrincipale;
    // ordered_json keeps the labels in the order the file gives them. A bad label or value skips
    // that entry without failing the whole envelope.
    for (const auto& [etichetta, valore] : chiavi->items()) {
        const auto epoca = epocaDi(etichetta);
        if (!epoca || !valore.is_string()) continue;
        const auto& b64 = valore.get_ref<const std::string&>();
        if (!b64Valido(b64, 32)) continue;
        BufferSicuro k = daBase64UrlSicuro(b64);
        // The unsuffixed label is the epoch's main key; without one, the first of the epoch.
        const bool principale = etichetta.find('~') == std::string::npos;
        // The first key of an epoch becomes its main key, and the first unsuffixed label replaces
        // it once. For {"4~1": a, "4": b}, a is set first and then b replaces it, while tutte
        // keeps both.
        const auto gia = aperta.principali.find(*epoca);
        if (gia == aperta.principali.end())
            aperta.principali.emplace(*epoca, k.copia());
        else if (principale && !conPrincipale[*epoca])
            gia->second = k.copia();
        if (principale) conPrincipale[*epoca] = true;
        aperta.tutte.push_back({*epoca, std::move(k)});
    }
    // An envelope that yields no usable key counts as no envelope at all.
    if (aperta.tutte.empty()) return std::nullopt;
    return aperta;
}

}  // namespace tovrin
