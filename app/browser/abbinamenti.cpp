/*
 * Keeps the browser extensions paired with this device as one JSON array under kChiave in the
 * ArchivioRegistro. Each record holds only the SHA-256 hex digest of its token. Every call reads
 * and parses the stored text afresh through letti, and the calls that change it rewrite the whole
 * array through scrivi, so no state is kept between calls. elenco turns any exception from reading
 * into an empty list, while valido, abbina and dimentica let it propagate.
 */
#include "app/browser/abbinamenti.h"

#include <sodium.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "core/crypto/casuali.h"
#include "core/crypto/codifiche.h"
#include "replication/registry/archivio_registro.h"

namespace tovrin {

using json = nlohmann::json;

std::vector<Abbinamento> Abbinamenti::elenco() const {
    try {
        // Any exception raised while reading becomes an empty list here; letti itself raises, and
        // valido and the writing calls use it for that reason.
        return letti();
    } catch (const std::exception&) {
        return {};
    }
}

std::vector<Abbinamento> Abbinamenti::letti() const {
    std::vector<Abbinamento> elenco;
    const std::optional<std::string> testo = archivio_.valore(kChiave);
    if (!testo) return elenco;
    // With exceptions disabled, malformed text parses to a discarded value that fails is_array
    // below, so garbage reads as no pairings instead of raising.
    const json letto = json::parse(*testo, nullptr, false);
    if (!letto.is_array()) return elenco;
    for (const json& voce : letto) {
        // Bad entries are skipped one by one rather than spoiling the list: only a string impronta
        // is required, and any other field that is missing or not a string becomes an empty string
        // through campo.
        if (!voce.is_object() || !voce.contains("impronta") || !voce["impronta"].is_string())
            continue;
        const auto campo = [&](const char* nome) {
            const auto c = voce.find(nome);
            return c != voce.end() && c->is_string() ? c->get<std::string>() : std::string();
        };
        elenco.push_back({campo("id"), campo("browser"), campo("impronta"), campo("creato")});
    }
    return elenco;
}

std::string Abbinamenti::improntaDi(std::string_view gettone) {
    Byte digest(crypto_hash_sha256_BYTES);
    crypto_hash_sha256(digest.data(), reinterpret_cast<const unsigned char*>(gettone.data()),
                       gettone.size());
    return aEsadecimale(digest);
}

bool Abbinamenti::valido(std::string_view gettone) const {
    // Tokens shorter than kMinimoGettone (20) fail before any digest is taken or the store is
    // read, so even a stored digest of a short string never matches.
    if (gettone.size() < kMinimoGettone) return false;
    const std::string impronta = improntaDi(gettone);
    const std::vector<Abbinamento> tutti = letti();
    return std::any_of(tutti.begin(), tutti.end(), [&](const Abbinamento& a) {
        // sodium_memcmp takes a single length for both buffers and compares in time that does not
        // depend on where they differ, so the sizes are checked first.
        return a.impronta.size() == impronta.size() &&
               sodium_memcmp(a.impronta.data(), impronta.data(), impronta.size()) == 0;
    });
}

BufferSicuro Abbinamenti::abbina(std::string_view browser, std::string creato) {
    // 32 random bytes in URL-safe base64 come to 43 characters, as the test checks; only the
    // digest of that text is stored, and the text itself goes back to the caller.
    BufferSicuro gettone = aBase64UrlSicuro(BufferSicuro::casuale(32).vista());
    std::vector<Abbinamento> tutti = letti();
    // The new record goes last, so elenco lists pairings in the order they were made.
    tutti.push_back({aBase64Url(casuali(6)), std::string(browser), improntaDi(gettone.testo()),
                     std::move(creato)});
    scrivi(tutti);
    return gettone;
}

std::optional<std::string> Abbinamenti::dimentica(std::string_view id) {
    std::vector<Abbinamento> tutti = letti();
    const auto it =
        std::find_if(tutti.begin(), tutti.end(), [&](const Abbinamento& a) { return a.id == id; });
    // An unknown id writes nothing and yields nullopt.
    if (it == tutti.end()) return std::nullopt;
    std::string browser = it->browser;
    tutti.erase(it);
    scrivi(tutti);
    return browser;
}

void Abbinamenti::dimenticaTutti() {
    scrivi({});
}

void Abbinamenti::scrivi(const std::vector<Abbinamento>& abbinamenti) {
    if (abbinamenti.empty()) {
        // An empty list removes the key instead of storing "[]", so after dimenticaTutti or the
        // last dimentica the store holds no value at all.
        archivio_.togliValore(kChiave);
        return;
    }
    json tutti = json::array();
    for (const Abbinamento& a : abbinamenti) {
        tutti.push_back(
            {{"id", a.id}, {"browser", a.browser}, {"impronta", a.impronta}, {"creato", a.creato}});
    }
    archivio_.impostaValore(kChiave, tutti.dump());
}

}  // namespace tovrin
