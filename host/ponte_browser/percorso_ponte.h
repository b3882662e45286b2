#pragma once

#include <optional>
#include <string>

#include "replication/registry/cartella_dati.h"

namespace tovrin {

inline constexpr char kNomeSocket[] = "tovrin-browser.sock";

// Where the program listens for the relay: a folder only the user can enter, never a shared
// temporary one. With TOVRIN_DATI set (tests, scripts) a folder of that data folder, so
// programs with different data never meet; otherwise $XDG_RUNTIME_DIR/app.tovrin.desktop, or
// a folder of the data folder where there is no runtime folder. Nothing without a home either.
std::optional<std::string> cartellaPonteDa(const Ambiente& ambiente);
std::optional<std::string> percorsoSocketDa(const Ambiente& ambiente);
std::optional<std::string> percorsoSocket();

// Makes sure the folder exists, belongs to this user and is theirs alone (its mode is
// tightened when it is theirs). Answers why not, or nothing when it is fit.
std::optional<std::string> preparaCartellaPonte(const std::string& cartella);
// Whether the path fits a Unix socket address.
bool entraInIndirizzo(const std::string& percorso);

}  // namespace tovrin
