#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/crypto/byte.h"
#include "host/disco/errore_disco.h"

namespace tovrin {

// The disk commands of the host: whole-file access to single-file replicas (file_…), block
// access to folder replicas (luogo_…), and the searches. Each function is one command, with
// the command's arguments in order and its result; all block (a lock wait may take 10 s), so
// callers run them off the application thread. Every failure is an ErroreDisco whose message
// is the text the page receives; "__non_trovato__" (kNonTrovato) means a missing file.
//
// Paths are UTF-8. cartella and the percorso of the file_ commands must be absolute; the
// percorso of a block is one or two components of ASCII letters, digits, "-", "." and "_".
// A symbolic link to an existing file is followed for reading, writing, replacing (the link
// stays a link, its target is replaced) and deleting (the link goes). A new file is created
// only where no name is: a dangling link there is refused ("… è un collegamento simbolico, e
// tovrin non lo segue") and its target never created, so that whoever can put one in a shared
// folder cannot make a write create a file of their choosing. Files are created kModoFile and
// folders kModoCartella (host/disco/blocco.h); a replaced file keeps its mode.

// luogo_elenca: the regular files directly in cartella/sotto (no links, folders, names
// beginning with "." or invalid UTF-8), in directory order. A missing subfolder is empty
// when cartella or its parent exists.
std::vector<std::string> luogoElenca(const std::string& cartella, const std::string& sotto);

// luogo_leggi: the bytes of the block cartella/percorso, read without the lock.
Byte luogoLeggi(const std::string& cartella, const std::string& percorso);

// luogo_scrivi_se_non_esiste: writes the block only if no file has its name; true when written.
// The block appears whole under its name or not at all; a dangling link there is refused.
bool luogoScriviSeNonEsiste(const std::string& cartella, const std::string& percorso,
                            VistaByte dati);

// luogo_sottocartelle_tovrin: the entries of cartella holding a regular file tovrin.json
// (links followed), sorted by byte order.
std::vector<std::string> luogoSottocartelleTovrin(const std::string& cartella);

// file_leggi: the whole file, read without the lock.
Byte fileLeggi(const std::string& percorso);
// The first n bytes of the file (all of a shorter one): not a window command, the engine's.
Byte fileLeggiInizio(const std::string& percorso, std::size_t n);

// file_accoda: under the file's lock, when its length is lunghezzaVista and posizione is not
// beyond it, cuts the file at posizione, writes dati there, syncs, and answers true; otherwise
// false with nothing written. The file is created only when posizione is 0. From posizione 0
// the whole file is replaced through a new file renamed over it, so the old one survives any
// failure; a cut above 0 is refused when it would drop a complete block.
bool fileAccoda(const std::string& percorso, std::uint64_t posizione, VistaByte dati,
                std::uint64_t lunghezzaVista);

// file_sostituisci: replaces the whole content with dati under the file's lock, through a new
// file renamed over it. Without lunghezzaVista a missing file is created; with it, a missing
// file fails at opening and a file of another length answers false.
bool fileSostituisci(const std::string& percorso, VistaByte dati,
                     std::optional<std::uint64_t> lunghezzaVista);

// The same compare-and-swap, by content: replaces the whole file only when, under its lock, it
// is still lunghezzaVista bytes long and its content's blake2b (of improntaVista's length,
// 16 to 64 bytes) is improntaVista; otherwise false with nothing written. A missing file fails
// at opening.
bool fileSostituisciSeUguale(const std::string& percorso, VistaByte dati,
                             std::uint64_t lunghezzaVista, VistaByte improntaVista);

// file_distruggi: deletes a ".tovrin" file that begins with the container signature; a
// missing file is no failure.
void fileDistruggi(const std::string& percorso);

// file_tovrin_in: the names ending in ".tovrin" of the regular files in cartella (links
// followed), sorted by byte order; a missing folder is empty.
std::vector<std::string> fileTovrinIn(const std::string& cartella);

// cerca_bunch: the paths below cartella, down to profondita folders (6 when absent, at most
// 12), of the files that begin with the signature or whose name ends in ".tovrin", sorted.
std::vector<std::string> cercaBunch(const std::string& cartella,
                                    std::optional<std::uint64_t> profondita);

// in_cartella_google_drive: whether the path lies in a Google Drive for desktop folder.
bool inCartellaGoogleDrive(const std::string& percorso);

// cartelle_drive: the "My Drive" folders of Google Drive for desktop under $HOME.
std::vector<std::string> cartelleDrive();

// cartella_telefono: the phone's own storage; the desktop has none and always fails.
std::string cartellaTelefono();

// The dati argument as the page sends it (unpadded base64url), for a caller that receives
// the text: "Dati non validi: …" when it does not decode.
Byte decodificaDati(std::string_view dati);

}  // namespace tovrin
