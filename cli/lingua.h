#pragma once

#include <memory>
#include <string_view>

#include "replication/registry/archivio_registro.h"

namespace tovrin::cli {

// This device's store when it already has one: no data folder is made only to read a setting.
// Null as well when it cannot be opened now; a command that needs it meets the same fault when
// it opens it itself, and says so.
std::unique_ptr<ArchivioRegistro> archivioEsistente();

// The language of the texts: the one chosen in the settings, else the system's.
std::string_view linguaScelta(ArchivioRegistro* archivio);

}  // namespace tovrin::cli
