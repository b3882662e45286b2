// The searches: Bunch files below a folder, and the folders of Google Drive for desktop.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <utility>

#include "core/crypto/codifiche.h"
#include "host/disco/blocco.h"
#include "host/disco/comandi_disco.h"
#include "host/disco/elenchi.h"
#include "host/disco/percorsi.h"

namespace tovrin {

namespace {

constexpr std::string_view kFirma = "TOVRIN-F1\n";
// Levels searched below the top when the caller gives none.
constexpr std::uint64_t kProfonditaPredefinita = 6;
// Any requested depth above this is cut to it: 99 becomes 12.
constexpr std::uint64_t kProfonditaMassima = 12;
// Entries counted over the whole walk, hidden and skipped ones included, before the search gives
// up.
constexpr std::size_t kVociMassime = 50'000;
constexpr std::array<std::string_view, 4> kSuffissiEsclusi = {".app", ".photoslibrary", ".bundle",
                                                              ".framework"};
// Any path containing this piece counts as inside Google Drive for desktop.
constexpr std::string_view kSegnoDrive = "/Library/CloudStorage/GoogleDrive-";
constexpr std::array<std::string_view, 2> kCartelleDiServizioDrive = {".tmp.driveupload",
                                                                      ".tmp.drivedownload"};
// Checked in this order under each account, so one account's results follow it.
constexpr std::array<std::string_view, 5> kNomiMioDrive = {"Il mio Drive", "My Drive", "Mi unidad",
                                                           "Mon Drive", "Meine Ablage"};

// stat follows links, so a link to a folder counts as a folder.
bool cartellaEsistente(const std::string& percorso) {
    struct stat st {};
    return stat(percorso.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool esclusa(std::string_view nome) {
    return nome == "node_modules" ||
           std::any_of(kSuffissiEsclusi.begin(), kSuffissiEsclusi.end(),
                       [&](std::string_view s) { return nome.ends_with(s); });
}

// Whether a regular file begins with the container signature. Opened without following a
// link and without waiting, in case it was swapped for a pipe since it was listed.
bool haLaFirma(const std::string& percorso) {
    const Descrittore fd(open(percorso.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
    struct stat st {};
    // Anything but a regular file, or a file that cannot be opened or examined, has no signature.
    if (!fd || fstat(fd.fd(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    char inizio[kFirma.size()];
    std::size_t letti = 0;
    // Reads until the 10 signature bytes are in or the file ends, retrying on EINTR; a shorter
    // file fails the length check.
    while (letti < sizeof inizio) {
        const ssize_t n = read(fd.fd(), inizio + letti, sizeof inizio - letti);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        letti += static_cast<std::size_t>(n);
    }
    return letti == kFirma.size() && std::memcmp(inizio, kFirma.data(), letti) == 0;
}

}  // namespace

std::vector<std::string> cercaBunch(const std::string& cartella,
                                    std::optional<std::uint64_t> profondita) {
    // Empty, relative, missing and non-folder paths are refused with an argomento error; the top
    // itself may be a link to a folder.
    if (cartella.empty() || cartella.front() != '/' || !cartellaEsistente(cartella))
        throw ErroreDisco(ErroreDisco::Tipo::argomento, "Cartella non valida: " + cartella);
    const std::uint64_t limite =
        profondita ? std::min(*profondita, kProfonditaMassima) : kProfonditaPredefinita;

    std::vector<std::string> trovati;
    // Depth-first walk with an explicit stack of (folder, level); the top is level 0.
    std::vector<std::pair<std::string, std::uint64_t>> pila{{cartella, 0}};
    std::size_t contate = 0;
    while (!pila.empty()) {
        const auto [corrente, livello] = std::move(pila.back());
        pila.pop_back();
        std::vector<VoceCartella> voci;
        // A folder that cannot be listed is skipped without an error.
        if (elencaCartella(corrente, voci) != 0) continue;
        for (const auto& voce : voci) {
            // Once the count passes kVociMassime the walk stops and returns only what it had
            // already found.
            if (++contate > kVociMassime) return trovati;
            // Links are never followed, so the walk cannot loop through one.
            const unsigned char tipo = tipoDi(corrente, voce);
            // Entries of unknown type and hidden names (a leading dot) are skipped as well.
            if (tipo == DT_UNKNOWN || tipo == DT_LNK || voce.nome.front() == '.') continue;
            const std::string percorso = unisci(corrente, voce.nome);
            if (tipo == DT_DIR) {
                // A folder at level L is entered only when L < limite: with limite 6 the files
                // inside folder level 6 are found but not those at 7, and with limite 0 only the
                // top's own entries.
                if (!esclusa(voce.nome) && livello < limite)
                    pila.emplace_back(percorso, livello + 1);
                continue;
            }
            // Pipes, sockets and devices are not files anyone keeps a Bunch in, and opening a
            // pipe would wait for a writer.
            if (tipo != DT_REG) continue;
            // A file qualifies by its signature or by the .tovrin suffix, so an empty .tovrin file
            // is found; paths that are not valid UTF-8 are left out.
            if ((haLaFirma(percorso) || voce.nome.ends_with(".tovrin")) && utf8Valido(percorso))
                trovati.push_back(percorso);
        }
    }
    // Sorted, so the result does not depend on listing order.
    std::sort(trovati.begin(), trovati.end());
    return trovati;
}

bool inCartellaGoogleDrive(const std::string& percorso) {
    if (percorso.find(kSegnoDrive) != std::string::npos) return true;
    // Drive keeps its transfer folders at the top of the synced folder.
    for (std::string cartella = percorso; !cartella.empty(); cartella = madreDi(cartella))
        for (const auto servizio : kCartelleDiServizioDrive)
            if (cartellaEsistente(unisci(cartella, servizio))) return true;
    // Reached when no ancestor, up to where madreDi answers an empty path, holds a transfer
    // folder; "/" is not a Drive folder.
    return false;
}

std::vector<std::string> cartelleDrive() {
    const char* casa = std::getenv("HOME");
    // Without HOME there is nothing to search.
    if (!casa || !*casa) return {};
    const std::string archivi = unisci(casa, "Library/CloudStorage");
    std::vector<VoceCartella> voci;
    if (elencaCartella(archivi, voci) != 0) return {};
    std::vector<std::string> cartelle;
    for (const auto& voce : voci) {
        // Only accounts whose folder name begins with GoogleDrive- are looked into.
        if (!voce.nome.starts_with("GoogleDrive-")) continue;
        for (const auto nome : kNomiMioDrive) {
            const std::string cartella = unisci(unisci(archivi, voce.nome), nome);
            // A name that exists as a file, not a folder, is left out.
            if (cartellaEsistente(cartella) && utf8Valido(cartella)) cartelle.push_back(cartella);
        }
    }
    return cartelle;
}

std::string cartellaTelefono() {
    // This platform has no app data folder, so the call always throws rifiutato.
    throw ErroreDisco(ErroreDisco::Tipo::rifiutato,
                      "Cartella dei dati dell'app non disponibile: solo su Android.");
}

}  // namespace tovrin
