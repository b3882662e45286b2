#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/logins/login.h"

namespace tovrin {

// An item of an entry brought by an import or a deposit.
struct ElementoVoce {
    std::string etichetta;
    BufferSicuro valore;
    std::string modo = "chiaro";
    std::optional<bool> segreto;
    std::string nota;
    std::optional<std::string> obsoletoDal;
    std::optional<std::string> inserito;
};

// An entry of an import or a deposit, already normalised by its reader.
struct Voce {
    // What the entry may do to the login its code names.
    enum class Se { creaOAggiungi, crea, aggiungi };

    std::string codice;
    bool provvisorio = false;  // the code was made up by the reader: settled when applied
    Se se = Se::creaOAggiungi;
    std::array<std::string, 11> attr;  // in the order of nomiAttributi; empty when not given
    std::vector<ElementoVoce> elementi;
    std::optional<std::string> creato;
    std::optional<std::string> modificato;
    // The login is obsolete: true, or since the given date.
    std::variant<std::monostate, bool, std::string> obsoleto;
};

// A copy with its own guarded values.
Voce copiaVoce(const Voce& voce);

struct EsitoUnione {
    Testata testata;
    Corpo corpo;
    int aggiunti = 0;
    int ignorati = 0;
    int resiObsoleti = 0;
    int senzaEtichetta = 0;  // incoming items left out because their label is empty
    std::vector<std::string> attributiIgnorati;
};

// Merges an entry into a login (null for a new one) at time `ora`: attributes fill only empty
// ones, items are added unless the same label and value are there, and an item in use with a
// new value replaces the one in use with its label, which becomes obsolete.
EsitoUnione unisciVoce(const Login* esistente, const Voce& voce, std::string_view origine,
                       std::string_view ora);

}  // namespace tovrin
