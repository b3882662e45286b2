#pragma once

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/crypto/byte.h"

namespace tovrin {

// The texts of Google Drive's API v3 as this program speaks it: identifiers in pasted links,
// queries, multipart bodies, what a status means, and the answers read back. No I/O.

inline constexpr const char* kNonUnIdDrive = "Questo non sembra un ID o un link di Google Drive.";
inline constexpr const char* kDriveNonRisponde = "Google Drive non risponde: controlla la rete.";
inline constexpr const char* kAccessoDriveScaduto =
    "Accesso a Google Drive scaduto: permesso da confermare con «Riprova ora».";
inline constexpr const char* kAccessoDaRinnovare =
    "Accesso a Google Drive da rinnovare: permesso da confermare con «Riprova ora».";
inline constexpr const char* kTipoCartellaDrive = "application/vnd.google-apps.folder";

// The file or folder identifier in pasted text (a link, a whole message holding one, or the
// bare identifier); nothing when there is none.
std::optional<std::string> idDriveDaTesto(std::string_view testo);
// The address a person opens in the browser.
std::string linkDrive(std::string_view id, bool cartella);

// A value inside a query's single quotes: backslashes doubled, quotes escaped.
std::string virgolettatoDrive(std::string_view valore);

// What a finished request's status means: nothing for a success, else the user's text. 401
// is left to the caller (the token is dropped first).
std::optional<std::string> erroreDaStato(int stato, std::string_view corpo);
// A refusal that only asks to slow down: retried, and a network-type failure in the end.
bool limiteDiFrequenza(int stato, std::string_view corpo);
inline constexpr const char* kDriveTroppeRichieste =
    "Google Drive chiede di rallentare: riprova tra poco (rete).";

// A multipart/related body of JSON metadata and bytes.
Byte corpoMultipart(std::string_view confine, const nlohmann::json& metadati, const Byte& dati);

// The busy signal kept in a file's properties: the writer's tag and when it lapses.
struct SegnaleOccupato {
    std::string tag;
    std::int64_t scade = 0;
};
std::optional<SegnaleOccupato> leggiSegnale(std::string_view valore);
std::string testoSegnale(const SegnaleOccupato& s);
// 8 random characters from 0-9a-z: this process's tag, or a multipart boundary's tail.
std::string casualeBase36(std::size_t n = 8);

// Answers of Drive, read leniently: what is missing or of the wrong kind reads as absent.
struct MetadatiDrive {
    std::optional<std::string> md5;
    std::map<std::string, std::string> proprieta;  // appProperties
};
MetadatiDrive leggiMetadati(std::string_view corpo);

struct RevisioneDrive {
    std::string id;
    std::int64_t quando = 0;  // modifiedTime in ms; 0 when unreadable
    std::optional<std::string> md5;
};
// In Drive's order (oldest first); entries without an id are left out.
std::vector<RevisioneDrive> leggiRevisioni(std::string_view corpo);

struct VoceDrive {
    std::string id;
    std::string nome;
    std::string tipoMime;
    std::optional<std::int64_t> modificato;
    std::optional<std::uint64_t> dimensione;
};
struct PaginaDrive {
    std::vector<VoceDrive> voci;
    std::optional<std::string> prossima;
};
PaginaDrive leggiPagina(std::string_view corpo);

// The "id" of a creation's answer, or of any object; nothing when absent.
std::optional<std::string> leggiId(std::string_view corpo);

}  // namespace tovrin
