#pragma once

#include <nlohmann/json.hpp>
#include <string_view>
#include <vector>

#include "app/comandi/registro_comandi.h"
#include "app/comandi/servizi_applicazione.h"

namespace tovrin {

struct VoceRegistro;

// The health of a Bunch's family of replicas as the panel shows it: the findings, the records
// of this device that share one identity, and, with the Bunch open, every replica the Bunch
// knows and how it stands from here (for the rows known elsewhere and the procedure dialog).
//   {"aperta": bool, "proceduraVista": bool, "rilievi": [...], "duplicati": [...],
//    "sorelle": [...], "riassunto": {"dispositivi", "ponti", "pontiQui"} | null}
// Findings and replicas need the open Bunch: closed, they are empty.
nlohmann::json famigliaBunch(ServiziApplicazione& servizi, const VoceRegistro& voce);

// After an opening: whether the procedure dialog should open by itself (never seen for this
// Bunch, and the family shows an island or replicas to connect).
bool proponiProcedura(ServiziApplicazione& servizi, std::string_view idBunch);

// famiglia_bunch, non_qui, procedura_vista.
std::vector<Comando> comandiFamiglia(ServiziApplicazione& servizi);

}  // namespace tovrin
