/*
 * Carries out operations on a Bunch's list of replicas. dichiaraMorta and impostaOccasionale write
 * an entry through the open Bunch's scriviSorelle and mirror it in the Registro.
 * collegaSorelleNote first copies the list's dead marks onto known records. Then, for each live
 * replica this device lacks, it tries the disk and drive references other devices saw, filtering
 * disk candidates with daProvare against LimitiCollegamento. It registers the place whose identity
 * matches and hands its open place back to the caller.
 */
#include "replication/replicas/operazioni_sorelle.h"

#include <sys/stat.h>

#include <algorithm>
#include <set>

#include "core/bunch/errori.h"
#include "replication/places/fabbrica.h"
#include "replication/replicas/identita.h"

namespace tovrin {

namespace {

// Cuts at the last slash: "/a/b" gives "/a", "/x" gives "/", and a path without a slash gives an
// empty string, which the caller skips.
std::string madreDi(const std::string& percorso) {
    const auto barra = percorso.find_last_of('/');
    if (barra == std::string::npos) return {};
    return barra == 0 ? std::string("/") : percorso.substr(0, barra);
}

// Trailing slashes are stripped down to a lone "/". A match must be the folder itself or continue
// after a slash, so "/ab" is not inside "/a", while every absolute path is inside "/".
bool dentro(const std::string& percorso, std::string cartella) {
    while (cartella.size() > 1 && cartella.back() == '/')
        cartella.pop_back();
    if (cartella.empty()) return false;
    if (percorso == cartella) return true;
    return percorso.starts_with(cartella == "/" ? cartella : cartella + "/");
}

}  // namespace

QCoro::Task<bool> dichiaraMorta(Registro& registro, const BunchAperto* aperto, std::string identita,
                                bool morta, std::int64_t adessoMs) {
    if (!aperto) throw ErroreCassaforte("Apri il Bunch per dichiarare morta una replica.");
    // The replica the Bunch is open from may be revived but not declared dead.
    if (morta && aperto->identitaInUso == identita)
        throw ErroreCassaforte("È la replica in uso: non può essere morta.");
    // The list is written before the registry is marked, so a write that throws leaves the
    // registry as it was.
    co_await aperto->scriviSorelle(voceMorta(aperto->sorelle, identita, morta, adessoMs));
    registro.segnaMorta(aperto->id, identita, morta);
    co_return !morta;
}

QCoro::Task<void> impostaOccasionale(Registro& registro, const BunchAperto* aperto,
                                     std::string idBunch, std::string idCopia, bool occasionale,
                                     std::int64_t adessoMs) {
    // The registry changes even when no Bunch is open. The list is written only when the open
    // Bunch is this one and the record has a global identity.
    registro.impostaOccasionale(idBunch, idCopia, occasionale);
    if (!aperto || aperto->id != idBunch) co_return;
    const auto copia = registro.copia(idBunch, idCopia);
    if (!copia || !copia->idGlobale) co_return;
    co_await aperto->scriviSorelle(voceOccasionale(aperto->sorelle, *copia->idGlobale, copia->tipo,
                                                   copia->descrizione, occasionale, adessoMs));
}

Aperture apertureDi(const Fabbrica& fabbrica) {
    // The lambdas keep a reference to fabbrica, which must outlive the returned Aperture.
    return {[&fabbrica](const RiferimentoLuogo& r) { return fabbrica.apri(r); },
            [&fabbrica](RiferimentoLuogo r) { return fabbrica.soloLettura(std::move(r)); }};
}

std::vector<std::string> cartelleScelte(const Registro& registro) {
    std::set<std::string> cartelle;
    for (const auto& voce : registro.cassaforti()) {
        for (const auto& c : voce.copie) {
            // Only absolute disk references count; the set removes duplicates and sorts the
            // folders.
            if (c.tipo != "disco" || c.rif.empty() || c.rif.front() != '/') continue;
            // A file's folder; for a folder replica, the folder that holds it.
            const std::string madre = madreDi(c.rif);
            if (!madre.empty()) cartelle.insert(madre);
        }
    }
    return {cartelle.begin(), cartelle.end()};
}

bool daProvare(const RiferimentoLuogo& candidato, const LimitiCollegamento& limiti) {
    if (candidato.tipo != "disco") return true;
    const std::string& percorso = candidato.rif;
    if (percorso.empty() || percorso.front() != '/') return false;
    struct stat st {};
    // stat follows symbolic links, so a link is judged by its target, and a missing path fails
    // here.
    if (stat(percorso.c_str(), &st) != 0) return false;
    if (candidato.inUnFile()) {
        return percorso.ends_with(".tovrin") && S_ISREG(st.st_mode) &&
               static_cast<std::uint64_t>(st.st_size) <= limiti.massimoByte;
    }
    // With no chosen folders, a folder candidate is never tried.
    return S_ISDIR(st.st_mode) &&
           std::any_of(limiti.cartelleScelte.begin(), limiti.cartelleScelte.end(),
                       [&](const std::string& c) { return dentro(percorso, c); });
}

QCoro::Task<Collegamento> collegaSorelleNote(Registro& registro, std::string idBunch,
                                             std::vector<Sorella> sorelle,
                                             std::optional<std::string> identitaInUso,
                                             Aperture aperture, LimitiCollegamento limiti) {
    Collegamento esito;
    // First pass: the identity in use is skipped, and a known record's dead mark is made to match
    // the list's.
    for (const auto& s : sorelle) {
        if (s.id == identitaInUso) continue;
        const auto nota = registro.copiaDaIdentita(idBunch, s.id);
        if (nota && nota->morta != s.morta.has_value())
            registro.segnaMorta(idBunch, s.id, s.morta.has_value());
    }

    for (const auto& s : sorelle) {
        // Second pass: dead replicas and identities already in the registry are not looked for.
        if (s.morta || registro.copiaDaIdentita(idBunch, s.id)) continue;
        std::set<std::pair<std::string, std::string>> provate;
        for (const auto& v : s.viste) {
            if (!v.rif || (v.tipo != "disco" && v.tipo != "drive")) continue;
            // Each (tipo, rif) pair is tried once per replica, even when several devices reported
            // it.
            if (!provate.insert({v.tipo, *v.rif}).second) continue;
            const auto voce = registro.voce(idBunch);
            // Without an entry or with a non-object header, linking stops for all remaining
            // replicas and returns what was linked so far.
            if (!voce || !voce->testata.is_object()) co_return esito;
            if (std::any_of(voce->copie.begin(), voce->copie.end(),
                            [&](const CopiaRegistro& c) { return c.rif == *v.rif; })) {
                break;
            }
            RiferimentoLuogo prova{v.tipo, v.descrizione.empty() ? *v.rif : v.descrizione, *v.rif,
                                   v.formato, std::nullopt};
            try {
                // The limits are checked before anything is opened, read-only places are skipped,
                // and only a place answering with this replica's identity is added.
                if (!daProvare(prova, limiti)) continue;
                if (co_await aperture.soloLettura(prova)) continue;
                std::unique_ptr<Luogo> luogo = aperture.apri(prova);
                const auto identita = co_await identitaReplica(*luogo, idBunch, false);
                if (identita != s.id) continue;
                const auto aggiunta = registro.aggiungiCopia(voce->testata, prova);
                registro.impostaIdentita(idBunch, aggiunta.copia.id, s.id);
                if (s.occasionale) registro.impostaOccasionale(idBunch, aggiunta.copia.id, true);
                esito.luoghi.emplace_back(aggiunta.copia.id, std::move(luogo));
                ++esito.collegate;
                break;
            } catch (const std::exception&) {
                // this candidate is not reachable from here; the next may be
            }
        }
    }
    co_return esito;
}

}  // namespace tovrin
