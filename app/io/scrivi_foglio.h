#pragma once

#include <string>
#include <string_view>

#include "core/crypto/byte.h"

namespace tovrin {

// The workbook people fill in to import logins: "info" (how to fill it, in the interface
// language, "it" or "en") then "data" (the headings, frozen, over 40 columns formatted as text
// so PINs keep their leading zeros).
Byte scriviFoglio(std::string_view lingua);

// Its default file name, in the current language.
std::string nomeFoglio();

}  // namespace tovrin
