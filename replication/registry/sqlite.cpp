/*
 * Wraps one SQLite connection and its prepared statements so that each failure becomes an Errore
 * naming the operation, the file path and SQLite's reason. BaseDati opens the file and owns the
 * handle. Istruzione holds a reference to its BaseDati, prepares one statement, binds values,
 * steps through rows and finalizes the statement in its destructor, so it must not outlive the
 * connection. esegui and intero build a temporary Istruzione and run it to the end. eseguiSeLibera
 * prepares the statement itself so that it can report a busy or locked file as false instead of
 * throwing.
 */
#include "replication/registry/sqlite.h"

#include <sqlite3.h>

#include "core/crypto/errore.h"

namespace tovrin {

namespace {

// Always throws. For example ("Apertura del registro", "/x.db", "disk I/O error") gives "Apertura
// del registro non riuscita (/x.db): disk I/O error".
[[noreturn]] void fallimento(std::string_view operazione, std::string_view percorso,
                             std::string_view motivo) {
    std::string testo(operazione);
    testo += " non riuscita (";
    testo += percorso;
    testo += "): ";
    testo += motivo;
    throw Errore(testo);
}

}  // namespace

BaseDati::BaseDati(const std::string& percorso, int attesaMs) : percorso_(percorso) {
    // With NOMUTEX, SQLite takes no lock of its own on this connection, so two threads must not
    // use it at the same time.
    const int esito =
        sqlite3_open_v2(percorso.c_str(), &db_,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (esito != SQLITE_OK) {
        // SQLite can return a handle even when opening fails, and that handle's message is the
        // more specific one. The text is copied before the handle is closed, because the message
        // belongs to the handle.
        const std::string motivo = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(esito);
        sqlite3_close(db_);
        db_ = nullptr;
        fallimento("Apertura del registro", percorso_, motivo);
    }
    // Extended codes put extra bits above the primary code, which is why eseguiSeLibera masks its
    // result with 0xff.
    sqlite3_extended_result_codes(db_, 1);
    sqlite3_busy_timeout(db_, attesaMs);
}

BaseDati::~BaseDati() {
    sqlite3_close(db_);
}

// Reads the connection's latest error, so it must be called right after the failing call, before
// another call replaces that message.
void BaseDati::fallisci(std::string_view operazione) const {
    fallimento(operazione, percorso_, sqlite3_errmsg(db_));
}

void BaseDati::esegui(std::string_view sql, std::string_view operazione) {
    Istruzione istruzione(*this, sql, operazione);
    // Rows are discarded. If a step throws, the Istruzione destructor still finalizes the
    // statement.
    while (istruzione.passo()) {
    }
}

bool BaseDati::eseguiSeLibera(std::string_view sql, std::string_view operazione) {
    sqlite3_stmt* istruzione = nullptr;
    if (sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &istruzione, nullptr) !=
        SQLITE_OK) {
        fallisci(operazione);
    }
    // Starting at SQLITE_ROW makes the loop step at least once.
    int esito = SQLITE_ROW;
    while (esito == SQLITE_ROW)
        esito = sqlite3_step(istruzione);
    // Finalized before the result is examined, so the statement is released on every path,
    // including the one that throws.
    sqlite3_finalize(istruzione);
    if (esito == SQLITE_DONE) return true;
    // For example SQLITE_BUSY_SNAPSHOT is 517, and 517 & 0xff gives 5, which is SQLITE_BUSY.
    const int primario = esito & 0xff;
    if (primario == SQLITE_BUSY || primario == SQLITE_LOCKED) return false;
    fallimento(operazione, percorso_, sqlite3_errstr(esito));
}

std::int64_t BaseDati::intero(std::string_view sql, std::string_view operazione) {
    Istruzione istruzione(*this, sql, operazione);
    // The first column of the first row, or 0 when there is no row. The remaining rows are then
    // drained so the statement finishes.
    const std::int64_t n = istruzione.passo() ? istruzione.intero(0) : 0;
    while (istruzione.passo()) {
    }
    return n;
}

Istruzione::Istruzione(BaseDati& db, std::string_view sql, std::string_view operazione)
    : db_(db), operazione_(operazione) {
    if (sqlite3_prepare_v2(db.grezza(), sql.data(), static_cast<int>(sql.size()), &istruzione_,
                           nullptr) != SQLITE_OK) {
        db_.fallisci(operazione_);
    }
}

Istruzione::~Istruzione() {
    sqlite3_finalize(istruzione_);
}

Istruzione& Istruzione::lega(int indice, std::string_view testo) {
    // SQLITE_TRANSIENT makes SQLite copy the bytes, so the view need not outlive the call. The
    // length is passed explicitly, so the view need not end in a zero byte.
    if (sqlite3_bind_text64(istruzione_, indice, testo.data(), testo.size(), SQLITE_TRANSIENT,
                            SQLITE_UTF8) != SQLITE_OK) {
        db_.fallisci(operazione_);
    }
    return *this;
}

Istruzione& Istruzione::lega(int indice, std::int64_t numero) {
    if (sqlite3_bind_int64(istruzione_, indice, numero) != SQLITE_OK) db_.fallisci(operazione_);
    return *this;
}

bool Istruzione::passo() {
    const int esito = sqlite3_step(istruzione_);
    if (esito == SQLITE_ROW) return true;
    if (esito == SQLITE_DONE) return false;
    // Any other result, such as busy or a constraint failure, throws.
    db_.fallisci(operazione_);
}

std::string Istruzione::testo(int colonna) const {
    const auto* dati = sqlite3_column_text(istruzione_, colonna);
    // The byte count is read after the text pointer, so it is the length of the UTF-8 text. Using
    // the length keeps embedded zero bytes, and a NULL column gives an empty string.
    const int n = sqlite3_column_bytes(istruzione_, colonna);
    return dati ? std::string(reinterpret_cast<const char*>(dati), static_cast<std::size_t>(n))
                : std::string();
}

std::int64_t Istruzione::intero(int colonna) const {
    return sqlite3_column_int64(istruzione_, colonna);
}

void Istruzione::azzera() {
    // Resetting and then clearing lets the statement be bound and run again, with every parameter
    // back to NULL.
    sqlite3_reset(istruzione_);
    sqlite3_clear_bindings(istruzione_);
}

}  // namespace tovrin
