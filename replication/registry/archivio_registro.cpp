#include "replication/registry/archivio_registro.h"

#include <sys/stat.h>

#include <chrono>
#include <thread>

#include "replication/registry/cartella_dati.h"

namespace tovrin {

namespace {

constexpr std::string_view kLettura = "Lettura del registro";
constexpr std::string_view kScrittura = "Scrittura del registro";
// The registry value lives under one key, as in the page's object store.
constexpr std::string_view kChiaveDati = "dati";

std::string apriIn(const std::string& cartella) {
    creaCartella(cartella);
    std::string percorso = cartella;
    if (percorso.empty() || percorso.back() != '/') percorso += '/';
    percorso += ArchivioRegistro::kNomeFile;
    return percorso;
}

}  // namespace

ArchivioRegistro::ArchivioRegistro(const std::string& cartella, int attesaMs)
    : db_(apriIn(cartella), attesaMs) {
    // Paths of the user's Bunches are nobody else's business.
    chmod(db_.percorso().c_str(), 0600);
    // WAL lets readers go on while another process writes; NORMAL keeps every commit safe
    // from a crash of the program, and the registry asks no more of a power cut.
    // A new file goes over to WAL only while no other connection holds it: a program opening
    // it at the same moment makes the switch fail at once, outside the wait for locks, so it
    // is tried again for as long as that wait would last.
    const auto limite = std::chrono::steady_clock::now() + std::chrono::milliseconds(attesaMs);
    while (!db_.eseguiSeLibera("PRAGMA journal_mode=WAL", kScrittura)) {
        if (std::chrono::steady_clock::now() >= limite) {
            db_.esegui("PRAGMA journal_mode=WAL", kScrittura);  // its own error, if any
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    db_.esegui("PRAGMA synchronous=NORMAL", kScrittura);
    conBlocco([&] {
        db_.esegui(
            "CREATE TABLE IF NOT EXISTS registro (chiave TEXT PRIMARY KEY, valore TEXT "
            "NOT NULL)",
            kScrittura);
        db_.esegui(
            "CREATE TABLE IF NOT EXISTS valori (chiave TEXT PRIMARY KEY, valore TEXT "
            "NOT NULL)",
            kScrittura);
    });
}

ArchivioRegistro ArchivioRegistro::delDispositivo() {
    return ArchivioRegistro(cartellaDati());
}

std::optional<std::string> ArchivioRegistro::carica() {
    Istruzione leggi(db_, "SELECT valore FROM registro WHERE chiave = ?1", kLettura);
    leggi.lega(1, kChiaveDati);
    if (!leggi.passo()) return std::nullopt;
    return leggi.testo(0);
}

void ArchivioRegistro::salva(std::string_view valore) {
    Istruzione scrivi(db_, "INSERT OR REPLACE INTO registro (chiave, valore) VALUES (?1, ?2)",
                      kScrittura);
    scrivi.lega(1, kChiaveDati).lega(2, valore);
    scrivi.passo();
}

void ArchivioRegistro::conBlocco(const std::function<void()>& lavoro) {
    db_.esegui("BEGIN IMMEDIATE", kScrittura);
    try {
        lavoro();
        db_.esegui("COMMIT", kScrittura);
    } catch (...) {
        // A failed COMMIT may have ended the transaction already; nothing to undo then.
        try {
            db_.esegui("ROLLBACK", kScrittura);
        } catch (...) {
        }
        throw;
    }
}

std::int64_t ArchivioRegistro::versioneDati() {
    return db_.intero("PRAGMA data_version", kLettura);
}

std::optional<std::string> ArchivioRegistro::valore(std::string_view chiave) {
    Istruzione leggi(db_, "SELECT valore FROM valori WHERE chiave = ?1", kLettura);
    leggi.lega(1, chiave);
    if (!leggi.passo()) return std::nullopt;
    return leggi.testo(0);
}

void ArchivioRegistro::impostaValore(std::string_view chiave, std::string_view valore) {
    Istruzione scrivi(db_, "INSERT OR REPLACE INTO valori (chiave, valore) VALUES (?1, ?2)",
                      kScrittura);
    scrivi.lega(1, chiave).lega(2, valore);
    scrivi.passo();
}

void ArchivioRegistro::togliValore(std::string_view chiave) {
    Istruzione togli(db_, "DELETE FROM valori WHERE chiave = ?1", kScrittura);
    togli.lega(1, chiave);
    togli.passo();
}

std::vector<std::string> ArchivioRegistro::chiavi() {
    Istruzione elenca(db_, "SELECT chiave FROM valori ORDER BY chiave", kLettura);
    std::vector<std::string> chiavi;
    while (elenca.passo())
        chiavi.push_back(elenca.testo(0));
    return chiavi;
}

}  // namespace tovrin
