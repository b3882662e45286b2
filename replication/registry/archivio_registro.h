#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "replication/registry/sqlite.h"

namespace tovrin {

// The device's store: one SQLite file in the data folder holding the registry value (read and
// written whole, as JSON text) and a small key-value table for the settings and the other
// "tovrin." keys. The desktop app and the command line open it at the same time; SQLite's
// locks serialise their writes and each one notices the other's through data_version.
class ArchivioRegistro {
  public:
    static constexpr const char* kNomeFile = "tovrin.db";
    static constexpr int kAttesaMs = 10000;

    // Opens (creating as needed) the database in the folder.
    explicit ArchivioRegistro(const std::string& cartella, int attesaMs = kAttesaMs);
    // The database in cartellaDati().
    static ArchivioRegistro delDispositivo();

    const std::string& percorso() const noexcept { return db_.percorso(); }

    // The stored registry value, or nothing before the first write.
    std::optional<std::string> carica();
    void salva(std::string_view valore);

    // Runs the job inside one write transaction (BEGIN IMMEDIATE): other processes wait for
    // it, up to the busy wait. Committed when the job returns, rolled back when it throws.
    // Not reentrant.
    void conBlocco(const std::function<void()>& lavoro);

    // A number that changes whenever another connection commits (none of this one's own).
    std::int64_t versioneDati();

    // Key-value pairs, each change its own transaction.
    std::optional<std::string> valore(std::string_view chiave);
    void impostaValore(std::string_view chiave, std::string_view valore);
    void togliValore(std::string_view chiave);
    std::vector<std::string> chiavi();

  private:
    BaseDati db_;
};

}  // namespace tovrin
