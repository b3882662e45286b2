#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

struct sqlite3;
struct sqlite3_stmt;

namespace tovrin {

class BaseDati;

// One prepared statement. Values are always bound, never pasted into the SQL text.
class Istruzione {
  public:
    // operazione names the step in failure texts ("Lettura del registro" ...).
    Istruzione(BaseDati& db, std::string_view sql, std::string_view operazione);
    ~Istruzione();
    Istruzione(const Istruzione&) = delete;
    Istruzione& operator=(const Istruzione&) = delete;

    // Parameters count from 1, as in SQL.
    Istruzione& lega(int indice, std::string_view testo);
    Istruzione& lega(int indice, std::int64_t numero);
    // True when a row is ready, false when the statement is done.
    bool passo();
    std::string testo(int colonna) const;
    std::int64_t intero(int colonna) const;
    // Ready to run again, with its bindings cleared.
    void azzera();

  private:
    BaseDati& db_;
    std::string operazione_;
    sqlite3_stmt* istruzione_ = nullptr;
};

// A connection to one SQLite file. Every failure raises an Errore in the host's form
// "{operation} non riuscita ({path}): {reason}".
class BaseDati {
  public:
    // Opens the file, creating it when missing; a busy database is waited for up to attesaMs.
    BaseDati(const std::string& percorso, int attesaMs);
    ~BaseDati();
    BaseDati(const BaseDati&) = delete;
    BaseDati& operator=(const BaseDati&) = delete;

    // Statements without parameters: the schema, pragmas, transaction control.
    void esegui(std::string_view sql, std::string_view operazione);
    // A pragma or query that answers one whole number.
    std::int64_t intero(std::string_view sql, std::string_view operazione);
    // Like esegui, but false instead of an error when another connection holds the file in a
    // way the wait for locks does not cover.
    bool eseguiSeLibera(std::string_view sql, std::string_view operazione);

    const std::string& percorso() const noexcept { return percorso_; }
    sqlite3* grezza() noexcept { return db_; }
    [[noreturn]] void fallisci(std::string_view operazione) const;

  private:
    sqlite3* db_ = nullptr;
    std::string percorso_;
};

}  // namespace tovrin
