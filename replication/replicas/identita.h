#pragma once

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/bunch/luogo.h"
#include "core/bunch/orario.h"
#include "core/crypto/byte.h"
#include "replication/registry/registro.h"

namespace tovrin {

// Every replica carries its own identity in the block copia.json, which is never copied to
// another replica: a copy made by hand shows the identity of its original until it gets a
// fresh one.
inline constexpr std::string_view kFormatoCopia = "tovrin-copia/1";

// The block's bytes: the JSON object indented by two spaces, and a line feed.
Byte bloccoIdentita(std::string_view idBunch, std::string_view identita, std::string_view creata);
// The identity in a copia.json block, when it is valid for this Bunch.
std::optional<std::string> leggiIdentita(VistaByte dati, std::string_view idBunch);

// The replica's identity, or nothing. An existing block answers for itself (nothing when it is
// invalid: it is never replaced). When the block is missing and creation is allowed, a new
// identity (9 random bytes in base64url) is written only if absent and read back, so that two
// devices racing end with the identity that was written first.
QCoro::Task<std::optional<std::string>> identitaReplica(
    Luogo& luogo, std::string idBunch, bool puoCreare,
    Registro::Casuale casuale = Registro::Casuale(), Orario& orario = orarioDiSistema());

// An opened replica of the Bunch the engine works on.
struct CopiaAperta {
    std::string id;  // the replica record
    Luogo* luogo = nullptr;
};

// After an alignment, for every replica now in line: its identity, created where missing; the
// registry takes any identity that differs from the record's. A replica that fails is left
// for the next alignment.
QCoro::Task<void> identificaCopie(Registro& registro, std::string idBunch,
                                  std::vector<CopiaAperta> inLinea,
                                  Registro::Casuale casuale = Registro::Casuale(),
                                  Orario& orario = orarioDiSistema());

// A fresh identity for a single-file replica copied by hand: rewrites its container without
// copia.json, writes a new identity and keeps it in the registry record. Answers it.
QCoro::Task<std::string> nuovaIdentita(Registro& registro, std::string idBunch, std::string idCopia,
                                       Luogo& luogo,
                                       Registro::Casuale casuale = Registro::Casuale(),
                                       Orario& orario = orarioDiSistema());

}  // namespace tovrin
