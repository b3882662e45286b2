#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "app/io/impacchetta.h"
#include "app/io/lettura.h"
#include "core/bunch/cassaforte.h"

namespace tovrin {

// An import file read whole, whatever it is: an export, the old archive or a sheet. None when
// it is a ZIP that wants its password. Raises ErroreImportazione when it cannot be read.
std::optional<Lettura> leggiFileImport(std::string_view nome, VistaByte byte,
                                       const BufferSicuro* passwordZip);

// The logins an export holds: every one not deleted, obsolete ones included.
std::vector<Login> loginDaEsportare(Cassaforte& c);

// The whole export of an open Bunch, written and packed: "json" or "xml", named after the
// Bunch's label and the time `ms`.
Pacchetto esportaBunch(Cassaforte& c, std::string_view formato, Imballo imballo,
                       const BufferSicuro* passwordZip, std::int64_t ms);

// Counts an import preview may show: never a value.
struct ContiImport {
    std::size_t login = 0;
    std::size_t elementi = 0;
    std::size_t obsoleti = 0;
};
ContiImport contiImport(const Lettura& lettura);

}  // namespace tovrin
