// The luogo_ commands: block access to folder replicas, and the listings of Bunch files.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "core/crypto/codifiche.h"
#include "host/disco/comandi_disco.h"
#include "host/disco/elenchi.h"
#include "host/disco/percorsi.h"
#include "host/disco/piattaforma.h"
#include "host/disco/scrittura.h"

namespace tovrin {

namespace {

bool fileRegolare(const std::string& percorso) {
    struct stat st {};
    return stat(percorso.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Takes the temporary file's place under the final name only while that name is free.
// Answers false when it is taken. Where the file system can neither rename without replacing
// nor link (FAT and exFAT on some systems), an empty file created exclusively reserves the
// name and the rename puts the whole content over it at once.
bool mettiAlPosto(Temporaneo& nuovo, const std::string& destinazione) {
    int e = rinominaSeLibero(nuovo.percorso(), destinazione);
    if (e == 0) {
        nuovo.consegnato();
        return true;
    }
    if (e == EEXIST) return false;
    if (!nonSupportato(e)) throw erroreIo("Scrittura", destinazione, e);

    e = collega(nuovo.percorso(), destinazione);
    if (e == 0) return true;  // the temporary name goes with the Temporaneo
    if (e == EEXIST) return false;
    if (!nonSupportato(e)) throw erroreIo("Scrittura", destinazione, e);

    const int riserva =
        open(destinazione.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kModoFile);
    if (riserva < 0) {
        if (errno == EEXIST) return false;
        throw erroreIo("Scrittura", destinazione, errno);
    }
    close(riserva);
    e = rinomina(nuovo.percorso(), destinazione);
    if (e != 0) {
        unlink(destinazione.c_str());
        throw erroreIo("Scrittura", destinazione, e);
    }
    nuovo.consegnato();
    return true;
}

}  // namespace

std::vector<std::string> luogoElenca(const std::string& cartella, const std::string& sotto) {
    if (!componenteValida(sotto))
        throw ErroreDisco(ErroreDisco::Tipo::argomento, "Sottocartella non valida: " + sotto);
    percorsoAssoluto(cartella);
    const std::string elencata = unisci(cartella, sotto);
    std::vector<VoceCartella> voci;
    if (const int e = elencaCartella(elencata, voci)) {
        if (e != ENOENT) throw erroreIo("Lettura della cartella", elencata, e);
        if (!esisteCartellaOMadre(cartella)) throw cartellaNonTrovata(cartella);
        return {};
    }
    std::vector<std::string> nomi;
    for (const auto& voce : voci)
        if (voce.nome.front() != '.' && utf8Valido(voce.nome) && tipoDi(elencata, voce) == DT_REG)
            nomi.push_back(voce.nome);
    return nomi;
}

Byte luogoLeggi(const std::string& cartella, const std::string& percorso) {
    const std::string file = unisciPercorso(cartella, percorso);
    auto dati = leggiFile(file);
    if (dati) return std::move(*dati);
    if (esisteCartellaOMadre(cartella)) throw nonTrovato();
    throw cartellaNonTrovata(cartella);
}

bool luogoScriviSeNonEsiste(const std::string& cartella, const std::string& percorso,
                            VistaByte dati) {
    const std::string destinazione = unisciPercorso(cartella, percorso);
    if (esiste(destinazione)) return false;
    if (collegamentoPendente(destinazione)) throw collegamentoRifiutato("Scrittura", destinazione);
    const std::string madre = madreDi(destinazione);
    if (madre.empty()) throw ErroreDisco(ErroreDisco::Tipo::argomento, "Percorso senza cartella");
    creaCartelle(madre);

    Temporaneo nuovo(madre, nomeDi(destinazione));
    nuovo.scrivi(dati);
    nuovo.chiudi();
    if (!mettiAlPosto(nuovo, destinazione)) return false;
    if (const int e = sincronizzaCartella(madre)) throw erroreIo("Scrittura su disco", madre, e);
    return true;
}

std::vector<std::string> luogoSottocartelleTovrin(const std::string& cartella) {
    percorsoAssoluto(cartella);
    std::vector<VoceCartella> voci;
    if (const int e = elencaCartella(cartella, voci))
        throw erroreIo("Lettura della cartella", cartella, e);
    std::vector<std::string> nomi;
    for (const auto& voce : voci)
        if (utf8Valido(voce.nome) &&
            fileRegolare(unisci(unisci(cartella, voce.nome), "tovrin.json")))
            nomi.push_back(voce.nome);
    std::sort(nomi.begin(), nomi.end());
    return nomi;
}

std::vector<std::string> fileTovrinIn(const std::string& cartella) {
    percorsoAssoluto(cartella);
    std::vector<VoceCartella> voci;
    if (const int e = elencaCartella(cartella, voci)) {
        if (e == ENOENT) return {};
        throw erroreIo("Lettura della cartella", cartella, e);
    }
    std::vector<std::string> nomi;
    // Names go back as JSON text, which cannot carry invalid UTF-8.
    for (const auto& voce : voci)
        if (voce.nome.ends_with(".tovrin") && utf8Valido(voce.nome) &&
            fileRegolare(unisci(cartella, voce.nome)))
            nomi.push_back(voce.nome);
    std::sort(nomi.begin(), nomi.end());
    return nomi;
}

}  // namespace tovrin
