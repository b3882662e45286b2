#pragma once

#include <string_view>

#include "app/io/lettura.h"

namespace tovrin {

// Reads an export of ours (JSON array or XML) or the old archive (one JSON object per line, or
// XML with one element per login) into entries. A bad record is reported by its number and
// skipped; only a JSON array that does not parse yields nothing (an error of record 0).
Lettura leggiEsportazione(std::string_view testo);

}  // namespace tovrin
