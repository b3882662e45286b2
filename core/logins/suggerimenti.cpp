/*
 * Builds the ranked lists the editor completes from, and picks matches out of them. Conteggi
 * tallies values in first-seen order, and perFrequenza ranks them most frequent first, breaking
 * ties in Italian collation. paroleFrequenti tallies split keywords, while valoriFrequenti tallies
 * trimmed one-line values. suggerimenti filters such a list against typed text, both folded by
 * piega, in three passes of falling strength; primoSuggerimento picks the entry to pre-select.
 * etichettePreferite reads favourite labels from a JSON map.
 */
#include "core/logins/suggerimenti.h"

#include <unicode/utf8.h>

#include <algorithm>
#include <unordered_map>
#include <utility>

#include "core/crypto/spazi_js.h"
#include "core/logins/normalizza.h"
#include "core/logins/testi.h"

namespace tovrin {

namespace {

// Distinct values by decreasing count, ties in Italian order.
std::vector<std::string> perFrequenza(std::vector<std::pair<std::string, std::size_t>> conteggi) {
    // Stable, so values equal in count that the collator also ranks equal keep their first-seen
    // order.
    std::stable_sort(conteggi.begin(), conteggi.end(), [](const auto& a, const auto& b) {
        if (a.second != b.second) return a.second > b.second;
        return confrontaItaliano(a.first, b.first) < 0;
    });
    std::vector<std::string> valori;
    valori.reserve(conteggi.size());
    for (auto& [valore, _] : conteggi)
        valori.push_back(std::move(valore));
    return valori;
}

// Counts by value, in the order each was first seen. The index keeps a Bunch of ten thousand
// distinct values from costing a hundred million comparisons.
class Conteggi {
  public:
    void conta(std::string valore) {
        // try_emplace copies valore into the map before it is moved into the vector; the map holds
        // each value's index in conteggi_.
        const auto [it, nuovo] = posto_.try_emplace(valore, conteggi_.size());
        if (nuovo)
            conteggi_.emplace_back(std::move(valore), 1);
        else
            ++conteggi_[it->second].second;
    }
    // Callable only on an rvalue, as in std::move(conteggi).prendi(), since it takes the tally
    // out.
    std::vector<std::pair<std::string, std::size_t>> prendi() && { return std::move(conteggi_); }

  private:
    std::vector<std::pair<std::string, std::size_t>> conteggi_;
    std::unordered_map<std::string, std::size_t> posto_;
};

bool separatoreDiParole(UChar32 c) {
    // U8_NEXT gives a negative value for an ill-formed byte sequence; such a value is treated as a
    // word character and never passed to spazioJs.
    return c == '.' || c == '_' || c == '@' || c == '/' || c == '-' ||
           (c >= 0 && spazioJs(static_cast<char32_t>(c)));
}

bool parolaIniziaCon(std::string_view testo, std::string_view prefisso) {
    const auto* s = reinterpret_cast<const std::uint8_t*>(testo.data());
    const auto n = static_cast<std::int32_t>(testo.size());
    bool inizioParola = true;
    for (std::int32_t i = 0; i < n;) {
        const std::int32_t inizio = i;
        UChar32 c = 0;
        U8_NEXT(s, i, n, c);
        if (separatoreDiParole(c)) {
            inizioParola = true;
            continue;
        }
        // inizio is the byte offset before the code point was decoded, so the prefix is compared
        // from the word's first byte: in "home-banking" the '-' makes "banking" a word start for
        // "ban".
        if (inizioParola && testo.substr(static_cast<std::size_t>(inizio)).starts_with(prefisso)) {
            return true;
        }
        inizioParola = false;
    }
    return false;
}

}  // namespace

std::vector<std::string> paroleFrequenti(const std::vector<const Testata*>& testate) {
    Conteggi conteggi;
    for (const Testata* t : testate) {
        for (auto& p : dividiParole(t->attributo("paroleChiave").v))
            conteggi.conta(std::move(p));
    }
    return perFrequenza(std::move(conteggi).prendi());
}

std::vector<std::string> valoriFrequenti(const std::vector<const Testata*>& testate,
                                         std::string_view attributo) {
    std::vector<std::string> valori;
    valori.reserve(testate.size());
    for (const Testata* t : testate)
        valori.push_back(t->attributo(attributo).v);
    return valoriFrequenti(std::move(valori));
}

std::vector<std::string> valoriFrequenti(std::vector<std::string> valori) {
    Conteggi conteggi;
    for (std::string& valore : valori) {
        const std::string_view v = rifilaJs(valore);
        // Trimmed duplicates merge and case is kept: " ACME " and "ACME" count as one value,
        // "acme" as another. Empty and multi-line values are dropped.
        if (v.empty() || v.find_first_of("\r\n") != std::string_view::npos) continue;
        conteggi.conta(std::string(v));
    }
    return perFrequenza(std::move(conteggi).prendi());
}

std::vector<std::string> suggerimenti(const std::vector<std::string>& elenco,
                                      std::string_view digitato, std::size_t n) {
    const std::string_view rifilato = rifilaJs(digitato);
    const std::string cercato = piega(rifilato);
    // Blank or all-space typing returns the first n entries as they are, without skipping any.
    if (cercato.empty()) {
        return {elenco.begin(),
                elenco.begin() + static_cast<std::ptrdiff_t>(std::min(n, elenco.size()))};
    }
    std::vector<std::string> piegati;
    piegati.reserve(elenco.size());
    for (const auto& voce : elenco)
        piegati.push_back(piega(voce));
    // preso keeps a later, weaker pass from taking an entry that an earlier pass already took, so
    // results run by pass, then by list order.
    std::vector<bool> preso(elenco.size(), false);
    std::vector<std::string> scelti;
    auto raccogli = [&](auto&& corrisponde) {
        for (std::size_t i = 0; i < elenco.size() && scelti.size() < n; ++i) {
            // The typed text is skipped only when an entry equals it exactly after trimming, with
            // case and accents: " ban " skips "ban" but not "Banca".
            if (preso[i] || elenco[i] == rifilato || !corrisponde(piegati[i])) continue;
            preso[i] = true;
            scelti.push_back(elenco[i]);
        }
    };
    raccogli([&](const std::string& p) { return p.starts_with(cercato); });
    raccogli([&](const std::string& p) { return parolaIniziaCon(p, cercato); });
    raccogli([&](const std::string& p) { return p.find(cercato) != std::string::npos; });
    return scelti;
}

long primoSuggerimento(const std::vector<std::string>& elenco, std::string_view digitato,
                       long indice) {
    // An index in range is returned without checking that it matches the typed text.
    if (indice >= 0 && static_cast<std::size_t>(indice) < elenco.size()) return indice;
    // Unlike suggerimenti there is no substring pass and no skipping of the typed text; an empty
    // search matches the first entry.
    const std::string cercato = piega(rifilaJs(digitato));
    for (std::size_t i = 0; i < elenco.size(); ++i) {
        const std::string p = piega(elenco[i]);
        if (p.starts_with(cercato) || parolaIniziaCon(p, cercato)) return static_cast<long>(i);
    }
    return -1;
}

std::vector<std::string> etichettePreferite(const nlohmann::ordered_json& voci) {
    static constexpr std::string_view prefisso = "etichetta:";
    std::vector<std::string> preferite;
    if (!voci.is_object()) return preferite;
    for (const auto& [chiave, voce] : voci.items()) {
        if (!std::string_view(chiave).starts_with(prefisso) || !voce.is_object()) continue;
        const auto p = voce.find("preferita");
        // Entries with "preferita": false, or with no such field, are left out.
        if (p != voce.end() && *p == true) preferite.push_back(chiave.substr(prefisso.size()));
    }
    std::stable_sort(preferite.begin(), preferite.end(),
                     [](const auto& a, const auto& b) { return confrontaItaliano(a, b) < 0; });
    return preferite;
}

}  // namespace tovrin
