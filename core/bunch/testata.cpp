/*
 * Creates, writes, reads and validates the Bunch header and opens the Bunch key it holds.
 * creaTestata draws a fresh id, salt and Bunch key, derives a password key with the given KDF
 * parameters, and stores the Bunch key encrypted under that key and bound to the id.
 * leggiTestataDaByte parses the bytes and then runs validaTestata, which throws at the first check
 * that fails. parametriKdf, saleDi and apriChiaveBunch read fields with at() and rely on a header
 * that passed validation. Number and text handling in the checks and messages follows how the
 * page's scripts treat JSON values.
 */
#include "core/bunch/testata.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <optional>

#include "core/bunch/errori.h"
#include "core/bunch/legami.h"
#include "core/bunch/lettura_json.h"
#include "core/crypto/casuali.h"
#include "core/crypto/cifratura.h"
#include "core/crypto/codifiche.h"
#include "core/crypto/json_canonico.h"
#include "core/crypto/spazi_js.h"

namespace tovrin {

namespace {

// The only KDF name validation accepts; creaTestata writes the same name.
constexpr std::string_view kAlgoritmo = "argon2id13";
// 16 random bytes in base64url without padding take 22 characters.
constexpr std::size_t kLunghezzaId = 22;

// A JSON number that is a whole number, as the page's scripts test integers (3.0 counts).
std::optional<std::int64_t> intero(const TestataBunch& v) {
    // is_number_integer is also true for unsigned values, hence the exclusion. An unsigned value
    // above the int64 maximum clamps to that maximum, which every range check rejects:
    // 18446744073709551615 becomes 9223372036854775807 and fails the mem check.
    if (v.is_number_integer() && !v.is_number_unsigned()) return v.get<std::int64_t>();
    if (v.is_number_unsigned()) {
        const auto u = v.get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            return std::numeric_limits<std::int64_t>::max();  // out of every range anyway
        }
        return static_cast<std::int64_t>(u);
    }
    if (v.is_number_float()) {
        const double d = v.get<double>();
        // NaN, infinities and fractions are not whole numbers: 3.0 passes as 3, and 2.5 gives
        // nothing.
        if (!std::isfinite(d) || std::trunc(d) != d) return std::nullopt;
        // Beyond about 9.2e18 the cast to int64 would overflow, so large magnitudes of either sign
        // clamp to the maximum instead.
        if (std::fabs(d) >= 9.2e18) return std::numeric_limits<std::int64_t>::max();
        return static_cast<std::int64_t>(d);
    }
    return std::nullopt;
}

// A value as the page's scripts would write it inside a text ("undefined" when absent).
std::string comeTesto(const TestataBunch* v) {
    // Example: a missing formato gives undefined, the number 1 gives 1, and null falls through to
    // dump and gives null.
    if (v == nullptr) return "undefined";
    if (v->is_string()) return v->get<std::string>();
    if (v->is_object()) return "[object Object]";
    if (v->is_array()) {
        std::string s;
        bool primo = true;
        for (const auto& e : *v) {
            if (!primo) s.push_back(',');
            primo = false;
            // Null elements print as empty text between the commas.
            if (!e.is_null()) s += comeTesto(&e);
        }
        return s;
    }
    if (v->is_number_unsigned()) return std::to_string(v->get<std::uint64_t>());
    if (v->is_number_integer()) return std::to_string(v->get<std::int64_t>());
    if (v->is_number_float()) {
        const double d = v->get<double>();
        // Whole floats below 1e21 print with no fraction, so 3.0 gives 3; other floats fall
        // through to dump.
        if (std::isfinite(d) && std::trunc(d) == d && std::fabs(d) < 1e21) {
            char testo[32];
            std::snprintf(testo, sizeof testo, "%.0f", d);
            return testo;
        }
    }
    return v->dump();  // true, false, null, fractions
}

// A pointer, null when the field is absent, so the checks can treat absent and mistyped fields
// alike.
const TestataBunch* campo(const TestataBunch& oggetto, std::string_view nome) {
    auto it = oggetto.find(nome);
    return it == oggetto.end() ? nullptr : &*it;
}

bool eTesto(const TestataBunch* v) {
    return v != nullptr && v->is_string();
}

bool idValido(const TestataBunch* v) {
    if (!eTesto(v)) return false;
    const auto& s = v->get_ref<const std::string&>();
    // The length must be exactly kLunghezzaId and b64Valido must accept the text.
    return s.size() == kLunghezzaId && b64Valido(s);
}

bool kdfValido(const TestataBunch* kdf) {
    if (kdf == nullptr || !kdf->is_object()) return false;
    const TestataBunch* alg = campo(*kdf, "alg");
    const TestataBunch* ops = campo(*kdf, "ops");
    const TestataBunch* mem = campo(*kdf, "mem");
    if (!eTesto(alg) || alg->get_ref<const std::string&>() != kAlgoritmo) return false;
    // Both must be present before intero, which takes a reference.
    if (ops == nullptr || mem == nullptr) return false;
    const auto o = intero(*ops);
    const auto m = intero(*mem);
    if (!o || !m || !eTesto(campo(*kdf, "sale"))) return false;
    // Both bounds are inclusive.
    return *o >= kKdfMinimo.ops && *o <= kKdfMassimo.ops && *m >= kKdfMinimo.mem &&
           *m <= kKdfMassimo.mem;
}

}  // namespace

std::string etichettaBunch(std::string_view digitata) {
    // An empty or all-blank name becomes Bunch, so the stored label is never empty.
    const std::string_view rifilata = rifilaJs(digitata);
    return rifilata.empty() ? std::string("Bunch") : std::string(rifilata);
}

NuovaTestata creaTestata(VistaByte password, std::string_view etichetta, ParametriKdf kdf,
                         std::string_view creata) {
    // 16 bytes give the 22-character id that idValido requires.
    const std::string id = aBase64Url(casuali(16));
    const Byte sale = casuali(kLunghezzaSale);
    BufferSicuro chiaveBunch = BufferSicuro::casuale(kLunghezzaChiave);
    const BufferSicuro chiavePassword = derivaChiave(password, sale, kdf);

    TestataBunch t = TestataBunch::object();
    t["formato"] = kFormatoBunch;
    t["id"] = id;
    t["etichetta"] = etichettaBunch(etichetta);
    t["creata"] = creata;
    t["kdf"] = TestataBunch::object();
    t["kdf"]["alg"] = kAlgoritmo;
    t["kdf"]["ops"] = kdf.ops;
    t["kdf"]["mem"] = kdf.mem;
    t["kdf"]["sale"] = aBase64Url(sale);
    // The ciphertext is bound to the id through legameChiaveBunch, so the same block under another
    // id fails to decrypt.
    t["chiave"] = aBase64Url(cifra(chiavePassword, chiaveBunch, legameChiaveBunch(id)));
    // The caller receives the plaintext Bunch key together with the header.
    return {std::move(t), std::move(chiaveBunch)};
}

Byte testataInByte(const TestataBunch& testata) {
    return fileCanonico(testata);
}

TestataBunch leggiTestataDaByte(VistaByte byte) {
    // Read from a place anyone may have written: nesting is bounded, not the stack's to find.
    TestataBunch t;
    try {
        t = leggiJson(byte);
    } catch (const Errore&) {
        // Any parse failure, deep nesting included, becomes this one ErroreCassaforte; a
        // validation failure after a good parse stays a plain Errore.
        throw ErroreCassaforte("Il file tovrin.json non è leggibile.");
    }
    validaTestata(t);
    return t;
}

void validaTestata(const TestataBunch& t) {
    // The order of the checks decides which message a header with several faults gets: shape,
    // formato, id, the three texts, then kdf.
    if (!t.is_object()) throw Errore("Testata mancante o illeggibile.");
    const TestataBunch* formato = campo(t, "formato");
    if (!eTesto(formato) || formato->get_ref<const std::string&>() != kFormatoBunch) {
        throw Errore("Formato non riconosciuto: " + comeTesto(formato) + ".");
    }
    if (!idValido(campo(t, "id"))) throw Errore("Identificativo del Bunch non valido.");
    if (!eTesto(campo(t, "etichetta")) || !eTesto(campo(t, "creata")) ||
        !eTesto(campo(t, "chiave"))) {
        throw Errore("Testata incompleta.");
    }
    if (!kdfValido(campo(t, "kdf"))) {
        throw Errore("Parametri di derivazione della chiave non validi.");
    }
}

ParametriKdf parametriKdf(const TestataBunch& t) {
    const TestataBunch& kdf = t.at("kdf");
    // intero is dereferenced unchecked; that holds only after validaTestata has passed.
    return {*intero(kdf.at("ops")), *intero(kdf.at("mem"))};
}

Byte saleDi(const TestataBunch& t) {
    return daBase64Url(t.at("kdf").at("sale").get<std::string>());
}

BufferSicuro apriChiaveBunch(const TestataBunch& t, VistaByte chiavePassword) {
    const std::string id = t.at("id").get<std::string>();
    Byte blocco;
    try {
        blocco = daBase64Url(t.at("chiave").get<std::string>());
    } catch (const Errore&) {
        // A chiave that is not base64url raises the same error as a wrong password key.
        throw ErroreCifratura();  // an altered header reads as a wrong password or bad data
    }
    return decifra(chiavePassword, blocco, legameChiaveBunch(id));
}

}  // namespace tovrin
