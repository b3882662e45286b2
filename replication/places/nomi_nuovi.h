#pragma once

#include <qcoro/qcorotask.h>

#include <optional>
#include <string>
#include <string_view>

#include "replication/places/riferimento_luogo.h"

namespace tovrin {

// The file name a Bunch's label suggests: accents dropped, every run of other characters made
// "-", at most 40 characters, "bunch" when nothing is left, then ".tovrin".
std::string nomeFileDaEtichetta(std::string_view etichetta);

// The i-th candidate (1 = the name itself, then "-2" ... "-49").
std::string candidatoNome(std::string_view nomeFile, int i);
inline constexpr int kCandidatiNome = 49;

// A new disk file replica in the folder: the first free candidate name, where a name is taken
// when reading it gives bytes or fails. Nothing when all 49 are taken.
QCoro::Task<std::optional<RiferimentoLuogo>> nuovoFileSuDisco(std::string cartella,
                                                              std::string etichetta);

}  // namespace tovrin
