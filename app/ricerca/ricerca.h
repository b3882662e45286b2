#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/ricerca/espressione.h"

namespace tovrin {

// The search language of the login list and of tovrin-cli: free words, "quoted phrases",
// -negations, field:conditions, dates, states and /regular expressions/.

// What a field name before ":" can mean. descrizione … note are the attributes, in their
// stored order.
enum class Campo : std::uint8_t {
    codice,
    descrizione,
    organizzazione,
    utente,
    entita,
    tipo,
    urlAccesso,
    urlDocumentazione,
    secondoLivello,
    istruzioni,
    paroleChiave,
    note,
    etichetta,
    creato,
    modificato,
    stato,
};

// The field's own name ("urlAccesso", "stato" …).
std::string_view nomeCampo(Campo campo);
// The field a typed name means, Italian or English (folded first: "Entità" is entita); none
// for a name the language does not know.
std::optional<Campo> campoDaNome(std::string_view nome);
// For descrizione … note, the attribute's place in nomiAttributi.
std::optional<std::size_t> attributoDi(Campo campo);

// The states a login can be in, and the word a stato: condition means once its English or
// plural alias is resolved ("obsoleti", "obsolete" → "obsoleto"); other words stay as typed.
inline constexpr std::string_view kStati[] = {"eliminato", "obsoleto", "attivo", "conflitto",
                                              "depositato"};
std::string_view statoDaParola(std::string_view parola);

enum class OpCampo : std::uint8_t { contiene, uguale, vuoto, pieno, regex };
enum class OpData : std::uint8_t { uguale, maggiore, minore, maggioreUguale, minoreUguale };

// One term of a search.
struct Termine {
    enum class Tipo : std::uint8_t {
        testo,   // anywhere in the login's values: `testo` or `re`
        campo,   // a condition on one field
        data,    // creato or modificato against a date
        errore,  // an expression that did not compile: matches everything, and is reported
    };
    Tipo tipo = Tipo::testo;
    bool no = false;                  // a leading "-": the term must fail
    std::string testo;                // folded (testo; campo contiene and uguale)
    std::shared_ptr<Espressione> re;  // testo, or campo with OpCampo::regex
    Campo campo = Campo::codice;      // campo, data
    OpCampo op = OpCampo::contiene;   // campo
    OpData opData = OpData::uguale;   // data
    std::string data;                 // data: YYYY, YYYY-MM or YYYY-MM-DD
    std::string messaggio;            // errore: the literal and the engine's error
};

// The terms of a search text, left to right. A token the language cannot use is either kept
// as plain text (an unknown field, a regular expression on a date or a state) or dropped (a
// comparison on a field that is not a date); an expression that does not compile becomes an
// errore term. Never throws on what a user types.
std::vector<Termine> analizzaRicerca(std::string_view testo);

// A term in words, for tovrin-cli's explanations and for tests: "-campo organizzazione
// contiene «banca»", "data creato > 2024", "testo /^\d{5}$/u" …
std::string descriviTermine(const Termine& termine);

// The lines under the search field, translated: "Espressione non valida (ignorata): …" for
// the terms that did not compile, and one for the expressions the last search run had to
// stop; none when there is nothing to say.
std::vector<std::string> avvisiRicerca(const std::vector<Termine>& termini);

// The folded words the list highlights: from plain testo terms and from campo terms with a
// text (not on stato), never from negated ones.
std::vector<std::string> paroleDaEvidenziare(const std::vector<Termine>& termini);

// Folding for comparison: canonical decomposition, accents U+0300..U+036F dropped, lower
// case. Quick for ASCII, which most header texts are.
std::string piegaTesto(std::string_view testo);

}  // namespace tovrin
