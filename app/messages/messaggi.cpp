#include "app/messages/messaggi.h"

#include <atomic>
#include <charconv>
#include <functional>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <unordered_map>

#include "app/messages/catalogo.h"

namespace tovrin {

namespace {

// The command line and the window read it from their own threads.
std::atomic<bool> inglese{false};

struct HashTesto {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

using Tabella = std::unordered_map<std::string, std::string, HashTesto, std::equal_to<>>;

// Read once, on the first lookup in English. The build refuses a catalogue that is not JSON and
// the catalogue test refuses one with faults; a row that is not a text is left out here.
const Tabella& tabella() {
    static const Tabella t = [] {
        Tabella letta;
        const auto json = nlohmann::json::parse(testoCatalogo(), nullptr, false);
        if (!json.is_object()) return letta;
        for (const auto& [chiave, valore] : json.items())
            if (valore.is_string()) letta.emplace(chiave, valore.get<std::string>());
        return letta;
    }();
    return t;
}

std::string_view testoIn(std::string_view italiano) {
    if (!inglese.load(std::memory_order_relaxed)) return italiano;
    const auto& t = tabella();
    const auto trovato = t.find(italiano);
    return trovato == t.end() ? italiano : std::string_view(trovato->second);
}

}  // namespace

void impostaLingua(std::string_view lingua) {
    if (lingua != "it" && lingua != "en")
        throw std::invalid_argument("lingua sconosciuta: " + std::string(lingua));
    inglese.store(lingua == "en", std::memory_order_relaxed);
}

std::string_view linguaAttuale() {
    return inglese.load(std::memory_order_relaxed) ? "en" : "it";
}

std::string traduci(std::string_view italiano) {
    return std::string(testoIn(italiano));
}

std::string traduciCon(std::string_view italiano,
                       std::span<const std::optional<std::string>> argomenti) {
    const std::string_view testo = testoIn(italiano);
    if (argomenti.empty()) return std::string(testo);
    std::string risultato;
    std::size_t fatto = 0;
    for (auto s = prossimoSegnaposto(testo); s; s = prossimoSegnaposto(testo, fatto)) {
        risultato.append(testo, fatto, s->inizio - fatto);
        std::size_t n = 0;
        const auto letto = std::from_chars(s->cifre.data(), s->cifre.data() + s->cifre.size(), n);
        // A number too large to read names no argument either.
        if (letto.ec == std::errc{} && n < argomenti.size() && argomenti[n])
            risultato += *argomenti[n];
        fatto = s->inizio + s->lunghezza;
    }
    risultato.append(testo, fatto);
    return risultato;
}

std::string plurale(std::int64_t n, std::string_view singolare, std::string_view plurale) {
    return traduci(n == 1 ? singolare : plurale, n);
}

}  // namespace tovrin
