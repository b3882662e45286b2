/*
 * Validates and builds the paths the disk commands use, and creates their error values. A block
 * path is split on "/" into at most two components, each checked against a small ASCII set, and
 * only then is the folder required to be absolute. Parent and name are taken from the text alone,
 * ignoring trailing slashes, while existence checks go through stat. The error helpers pair an
 * ErroreDisco kind with a fixed text.
 */
#include "host/disco/percorsi.h"

#include <sys/stat.h>

#include <system_error>
#include <vector>

namespace tovrin {

namespace {

// Keeps empty parts: "a//b" gives "a", "", "b" and "seg/" gives "seg", "", so a doubled or
// trailing slash fails later as an empty component. On the last part find returns npos, and substr
// clips the oversized count to the end.
std::vector<std::string_view> dividi(std::string_view testo) {
    std::vector<std::string_view> parti;
    std::size_t inizio = 0;
    for (;;) {
        const std::size_t barra = testo.find('/', inizio);
        parti.push_back(testo.substr(inizio, barra - inizio));
        if (barra == std::string_view::npos) return parti;
        inizio = barra + 1;
    }
}

// Stops at one character, so "/" stays the root rather than becoming empty.
std::string_view senzaBarreFinali(std::string_view percorso) {
    while (percorso.size() > 1 && percorso.back() == '/')
        percorso.remove_suffix(1);
    return percorso;
}

}  // namespace

bool componenteValida(std::string_view nome) noexcept {
    if (nome.empty() || nome == "." || nome == "..") return false;
    for (const char c : nome) {
        // ASCII only: every byte of a multibyte character, as in "caffè", falls outside all the
        // ranges.
        const bool buono = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                           (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_';
        if (!buono) return false;
    }
    return true;
}

void percorsoAssoluto(std::string_view cartella) {
    if (cartella.empty() || cartella.front() != '/')
        throw ErroreDisco(ErroreDisco::Tipo::argomento,
                          "La cartella deve essere un percorso assoluto.");
}

std::string unisci(std::string_view cartella, std::string_view nome) {
    std::string risultato(cartella);
    if (risultato.empty() || risultato.back() != '/') risultato += '/';
    risultato += nome;
    return risultato;
}

std::string unisciPercorso(std::string_view cartella, std::string_view percorso) {
    const auto parti = dividi(percorso);
    // Checked before the folder, so a bad path is reported even when the folder is relative. Two
    // parts allow "seg/x.tv" but not "a/b/c".
    bool valido = parti.size() <= 2;
    for (const auto parte : parti)
        valido = valido && componenteValida(parte);
    if (!valido)
        throw ErroreDisco(ErroreDisco::Tipo::argomento,
                          "Percorso non valido: " + std::string(percorso));
    percorsoAssoluto(cartella);
    std::string risultato(cartella);
    // For "/r/" and "seg/x.tv", unisci gives "/r/seg" and then "/r/seg/x.tv".
    for (const auto parte : parti)
        risultato = unisci(risultato, parte);
    return risultato;
}

std::string madreDi(std::string_view percorso) {
    percorso = senzaBarreFinali(percorso);
    const std::size_t barra = percorso.rfind('/');
    // npos means a bare name such as "a", whose parent cannot be told from the text.
    if (barra == std::string_view::npos || percorso == "/") return {};
    // "/a//b" has the parent "/a".
    std::string_view madre = percorso.substr(0, barra);
    while (madre.size() > 1 && madre.back() == '/')
        madre.remove_suffix(1);
    // For "/a" the slash is at 0, so madre is empty and the root "/" is returned.
    return madre.empty() ? "/" : std::string(madre);
}

std::string nomeDi(std::string_view percorso) {
    percorso = senzaBarreFinali(percorso);
    const std::size_t barra = percorso.rfind('/');
    // For "/" the root is kept, the slash is at 0, and the name comes out empty.
    return std::string(barra == std::string_view::npos ? percorso : percorso.substr(barra + 1));
}

bool esiste(const std::string& percorso) noexcept {
    struct stat st {};
    // stat follows links, so a dangling link counts as absent.
    return stat(percorso.c_str(), &st) == 0;
}

bool esisteCartellaOMadre(std::string_view cartella) {
    percorsoAssoluto(cartella);
    // Only one missing level is allowed: "/b/nuova" passes when "/b" exists, but "/b/x/r" fails
    // when "/b/x" is absent.
    if (esiste(std::string(cartella))) return true;
    const std::string madre = madreDi(cartella);
    return !madre.empty() && esiste(madre);
}

ErroreDisco erroreIo(std::string_view operazione, std::string_view percorso, int errore) {
    std::string testo(operazione);
    testo += " non riuscita (";
    testo += percorso;
    testo += "): ";
    // The generic category gives the standard text, so ENOSPC becomes "No space left on device".
    testo += std::generic_category().message(errore);
    return ErroreDisco(ErroreDisco::Tipo::io, testo);
}

bool collegamentoPendente(const std::string& percorso) noexcept {
    struct stat st {};
    // lstat sees the link itself. The following stat fails when the target is missing or the links
    // loop.
    return lstat(percorso.c_str(), &st) == 0 && S_ISLNK(st.st_mode) &&
           stat(percorso.c_str(), &st) != 0;
}

ErroreDisco collegamentoRifiutato(std::string_view operazione, std::string_view percorso) {
    return ErroreDisco(ErroreDisco::Tipo::rifiutato,
                       std::string(operazione) + " non riuscita (" + std::string(percorso) +
                           "): è un collegamento simbolico, e tovrin non lo segue");
}

ErroreDisco nonTrovato() {
    // The text is the fixed sentinel, so a caller can match either the text or the kind.
    return ErroreDisco(ErroreDisco::Tipo::nonTrovato, std::string(kNonTrovato));
}

ErroreDisco cartellaNonTrovata(std::string_view cartella) {
    return ErroreDisco(ErroreDisco::Tipo::cartellaNonTrovata,
                       "Cartella non trovata: " + std::string(cartella));
}

}  // namespace tovrin
