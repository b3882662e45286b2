#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "core/bunch/luogo.h"

namespace tovrin {

struct RifiutoVoce {
    std::string codice;
    std::string motivo;
};

// What one import or one deposit did: codes created and updated, entries refused and why.
struct EsitoImportazione {
    std::string nome;  // the deposit's file name, or the import's origin
    std::string da;
    std::string creato;
    std::vector<std::string> creati;
    std::vector<std::string> aggiornati;
    std::vector<RifiutoVoce> rifiutati;
    std::optional<std::string> errore;  // the deposit could not be opened
};

// As kept in the map of applied deposits, and as the page and the command line show it.
nlohmann::ordered_json esitoInJson(const EsitoImportazione& esito);
EsitoImportazione esitoDaJson(std::string nome, const nlohmann::ordered_json& esito);

struct EsitoVoci {
    EsitoImportazione esito;
    std::optional<BloccoNominato> segmento;  // none when nothing was written
};

struct EsitoDepositi {
    std::vector<EsitoImportazione> esiti;
    std::optional<BloccoNominato> segmento;
};

}  // namespace tovrin
