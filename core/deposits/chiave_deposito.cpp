/*
 * Handles a Bunch's deposit keys and the deposits sealed to them. A key file is canonical JSON
 * named after its own fingerprint. It holds a public key and the private key encrypted under the
 * Bunch key together with a binding text. creaChiaveDeposito writes such a file,
 * leggiChiaveDeposito checks its name and fields, and apriChiaveDeposito decrypts it into a key
 * pair. A deposit is sealed to a base64url public key, and apriDeposito opens it by trying the
 * Bunch's pairs in order.
 */
#include "core/deposits/chiave_deposito.h"

#include <regex>

#include "core/crypto/cifratura.h"
#include "core/crypto/codifiche.h"
#include "core/crypto/impronte.h"
#include "core/crypto/json_canonico.h"
#include "core/crypto/spazi_js.h"
#include "core/logins/login.h"

namespace tovrin {

using Json = nlohmann::ordered_json;

namespace {

constexpr std::string_view kFormatoChiave = "tovrin-dep/1";
constexpr std::size_t kPubblica = 32;

// A decrypted text in guarded memory, read as JSON where it is.
Json jsonDi(const BufferSicuro& testo) {
    return Json::parse(testo.testo());
}

}  // namespace

std::optional<FileChiaveDeposito> leggiChiaveDeposito(std::string_view nome, VistaByte byte) {
    // 37 characters are 32 hex digits plus ".json". The name must equal the fingerprint of the
    // bytes, so a renamed or altered file is ignored.
    if (nome.size() != 37 || !nome.ends_with(".json") || improntaDi(byte) != nome.substr(0, 32)) {
        return std::nullopt;
    }
    // Parsing runs with exceptions off. Malformed bytes give a discarded value, which is not an
    // object and returns nullopt.
    const Json j = Json::parse(byte.begin(), byte.end(), nullptr, false);
    if (!j.is_object()) return std::nullopt;
    const auto testo = [&](const char* campo) -> std::optional<std::string> {
        const auto it = j.find(campo);
        if (it == j.end() || !it->is_string()) return std::nullopt;
        return it->get<std::string>();
    };
    const auto formato = testo("formato");
    auto pubblica = testo("pubblica");
    auto privata = testo("privata");
    if (formato != kFormatoChiave || !pubblica || !privata) return std::nullopt;
    // A missing "cassaforte" becomes an empty string, which apriChiaveDeposito then compares with
    // the Bunch id.
    return FileChiaveDeposito{std::string(nome), testo("cassaforte").value_or(""),
                              std::move(*pubblica), std::move(*privata)};
}

ChiaveDepositoNuova creaChiaveDeposito(std::string_view idBunch, VistaByte chiaveBunch,
                                       std::string_view legame) {
    CoppiaChiavi coppia = coppiaBox();
    Json j = Json::object();
    j["formato"] = kFormatoChiave;
    j["cassaforte"] = idBunch;
    j["pubblica"] = aBase64Url(coppia.pubblica);
    // The same legame must be passed to apriChiaveDeposito to decrypt this field.
    j["privata"] = aBase64Url(cifra(chiaveBunch, coppia.privata, legame));
    Byte byte = fileCanonico(j);
    // The name comes from the canonical bytes, so reading the file back with leggiChiaveDeposito
    // passes the fingerprint check.
    std::string nome = improntaDi(byte) + ".json";
    return {std::move(nome), std::move(byte), std::move(coppia)};
}

std::optional<CoppiaChiavi> apriChiaveDeposito(const FileChiaveDeposito& file,
                                               std::string_view idBunch, VistaByte chiaveBunch,
                                               std::string_view legame) {
    // A key of another Bunch is rejected before any decryption.
    if (file.cassaforte != idBunch) return std::nullopt;
    try {
        Byte pubblica = daBase64Url(file.pubblica);
        BufferSicuro privata = decifra(chiaveBunch, daBase64Url(file.privata), legame);
        // Both halves must be exactly 32 bytes.
        if (pubblica.size() != kPubblica || privata.size() != kPubblica) return std::nullopt;
        return CoppiaChiavi{std::move(pubblica), std::move(privata)};
    } catch (const Errore&) {
        return std::nullopt;
    }
}

std::string chiaveDaCodiceBuca(std::string_view codice, std::string_view idBunch) {
    // 22 base64url characters hold 16 bytes, and 43 hold 32 bytes, both without padding.
    static const std::regex forma("^tovrin-buca\\/1:([A-Za-z0-9_-]{22}):([A-Za-z0-9_-]{43})$");
    // The code is trimmed by the JavaScript rule, so a pasted code with surrounding spaces still
    // matches.
    const std::string testo(rifilaJs(codice));
    std::smatch m;
    if (!std::regex_match(testo, m, forma))
        throw ErroreDeposito("Codice di deposito non valido (atteso «tovrin-buca/1:…»).");
    if (m[1].str() != idBunch) throw ErroreDeposito("Il codice di deposito è di un altro Bunch.");
    // Returns the second field, the 43-character base64url key.
    return m[2].str();
}

Byte sigillaDeposito(std::string_view pubblica, const RecordDeposito& record) {
    // The record is written into guarded memory before it is sealed.
    const BufferSicuro testo = testoDeposito(record);
    return sigilla(daBase64Url(pubblica), testo);
}

RecordDeposito apriDeposito(const std::vector<CoppiaChiavi>& coppie, VistaByte byte,
                            std::string_view idBunch, std::string_view ora) {
    // The first pair whose apriBusta succeeds decides the result. A later UTF-8 or JSON failure
    // throws instead of trying the next pair.
    for (const CoppiaChiavi& coppia : coppie) {
        BufferSicuro testo;
        try {
            testo = apriBusta(coppia, byte);
        } catch (const ErroreCifratura&) {
            continue;
        }
        // The text is checked as UTF-8 before JSON parsing.
        if (!utf8Valido(testo.testo())) throw ErroreDeposito("Deposito illeggibile.");
        Json j;
        try {
            j = jsonDi(testo);
        } catch (const Json::exception&) {
            throw ErroreDeposito("Deposito illeggibile.");
        }
        // Azzera wipes the parsed JSON on exit, whether normalizzaDeposito returns or throws.
        struct Azzera {
            Json& j;
            ~Azzera() { azzeraJson(j); }
        } azzera{j};
        return normalizzaDeposito(j, idBunch, ora);
    }
    // Reached when no pair opened the bytes, including when coppie is empty.
    throw ErroreDeposito("Deposito non apribile con le chiavi di questo Bunch.");
}

}  // namespace tovrin
