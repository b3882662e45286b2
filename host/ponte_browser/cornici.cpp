/*
 * Implements the bridge framings: native-messaging frames with a 4-byte length in host byte order,
 * parsing of browser messages and program answers with the n correlation member carried across,
 * wiping of strings that held messages, and splitting of input into capped lines. Parsing uses
 * nlohmann's non-throwing mode, so bad JSON becomes an empty message or an error object instead of
 * an exception.
 */
#include "host/ponte_browser/cornici.h"

#include <sodium.h>

#include <cstdint>
#include <cstring>

namespace tovrin {

using json = nlohmann::json;

json erroreDelPonte(std::string_view testo) {
    return json{{"errore", testo}};
}

std::uint32_t lunghezzaCornice(const std::array<std::uint8_t, 4>& testa) {
    std::uint32_t n = 0;
    std::memcpy(&n, testa.data(), sizeof n);  // the machine's own order, as browsers write it
    return n;
}

// The frame is four length bytes in host order followed by the text unchanged.
std::string cornice(std::string_view testo) {
    const auto n = static_cast<std::uint32_t>(testo.size());
    std::string fuori(sizeof n, '\0');
    std::memcpy(fuori.data(), &n, sizeof n);
    fuori.append(testo);
    return fuori;
}

// Invalid JSON leaves messaggio empty and n null; a valid value that is not an object is still
// passed on, with n null.
MessaggioBrowser leggiMessaggioBrowser(std::string_view byte) {
    MessaggioBrowser m;
    json letto = json::parse(byte, nullptr, false);
    if (letto.is_discarded()) return m;
    if (letto.is_object()) {
        if (const auto n = letto.find("n"); n != letto.end()) m.n = *n;
    }
    m.messaggio = std::move(letto);
    return m;
}

// n is added only to objects, so a valid array or scalar line goes back unchanged; an unparsable
// line becomes an error object, which does get n.
json rispostaPerBrowser(std::string_view riga, const json& n) {
    json risposta = json::parse(riga, nullptr, false);
    if (risposta.is_discarded()) risposta = erroreDelPonte(errori_ponte::kRispostaNonValida);
    if (risposta.is_object()) risposta["n"] = n;
    return risposta;
}

void azzera(std::string& testo) {
    sodium_memzero(testo.data(), testo.size());
}

// Recurses through arrays and objects and overwrites only string contents, in place and at their
// own length; object keys are not touched.
void azzera(json& valore) {
    if (valore.is_string()) {
        azzera(valore.get_ref<std::string&>());
    } else if (valore.is_structured()) {
        for (json& figlio : valore)
            azzera(figlio);
    }
}

std::vector<std::string> LettoreRighe::aggiungi(std::string_view byte) {
    std::vector<std::string> righe;
    // troppoLunga_ is never cleared once set, so every later call returns no lines.
    while (!troppoLunga_ && !byte.empty()) {
        const std::size_t fine = byte.find('\n');
        const std::string_view pezzo = byte.substr(0, fine);
        // The line feed does not count towards the limit; a carriage return before it does
        // until it is dropped.
        if (parziale_.size() + pezzo.size() > kMassimoMessaggio + (fine == byte.npos ? 0 : 1)) {
            troppoLunga_ = true;
            parziale_.clear();
            break;
        }
        parziale_.append(pezzo);
        if (fine == byte.npos) break;
        if (!parziale_.empty() && parziale_.back() == '\r') parziale_.pop_back();
        if (parziale_.size() > kMassimoMessaggio) {
            troppoLunga_ = true;
            parziale_.clear();
            break;
        }
        // A moved-from string has an unspecified value, so clear() makes parziale_ empty for the
        // next line.
        righe.push_back(std::move(parziale_));
        parziale_.clear();
        byte.remove_prefix(fine + 1);
    }
    return righe;
}

}  // namespace tovrin
