/*
 * Holds what one command run works with: the settings store, the registry of known Bunches, the
 * factory of places, the optional Google Drive access, the manager that opens Bunches and the
 * replica cycle. The constructor builds each of these after the parts it refers to. scegli turns a
 * BUNCH argument into a Bunch id and maybe a replica id, adding an unknown file or Drive file as
 * an existing replica. apri then opens it with a password or recovery code. The destructor stops
 * pending work, while esci ends the process at once, without destructors.
 */
#include "cli/sessione.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QProcess>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <string>

#include "app/custode/portachiavi_qt.h"
#include "app/google/configurazione_google.h"
#include "app/messages/messaggi.h"
#include "cli/password.h"
#include "cli/riga.h"
#include "cli/testo.h"
#include "core/bunch/errori.h"
#include "core/crypto/codifiche.h"
#include "core/crypto/confronti.h"
#include "replication/drive/protocollo_drive.h"
#include "replication/registry/cartella_dati.h"

namespace tovrin::cli {

namespace {

// A copy of the variable, or nothing when it is unset. It is also given to apriBrowserGoogle as
// its way to read the environment.
std::optional<std::string> variabile(const char* nome) {
    const char* v = std::getenv(nome);
    if (v == nullptr) return std::nullopt;
    return std::string(v);
}

// The address goes to the browser named by BROWSER, else to the desktop's opener; it is also
// written out, for a terminal with no browser at hand.
void apriIndirizzo(const std::string& indirizzo) {
    std::cerr << traduci("Se il browser non si apre, apri questo indirizzo: {0}", indirizzo)
              << '\n';
    const std::optional<std::string> scelto = variabile("BROWSER");
    const QString programma =
        QString::fromStdString(scelto && !scelto->empty() ? *scelto : std::string("xdg-open"));
    if (!QProcess::startDetached(programma, {QString::fromStdString(indirizzo)}))
        throw Errore("Impossibile aprire il browser: " + programma.toStdString() +
                     " non si avvia.");
}

// stat follows symbolic links, so a link to a regular file counts as one.
bool fileRegolare(const std::string& percorso) {
    struct stat info {};
    return ::stat(percorso.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// A text that can only be meant as a path.
bool sembraPercorso(const std::string& testo) {
    return testo.find('/') != std::string::npos || testo.ends_with(".tovrin");
}

}  // namespace

// Relative to the current directory, and normalised without resolving links: "./a/../b.tovrin"
// becomes "<cwd>/b.tovrin".
std::string assoluto(const std::string& percorso) {
    // The registry keeps paths as text: one it could not write would be refused only after
    // the file was made.
    if (percorso.empty()) throw ErroreUso(traduci("Percorso vuoto."));
    if (!utf8Valido(percorso)) throw ErroreUso(traduci("Percorso non valido: non è testo UTF-8."));
    return std::filesystem::absolute(percorso).lexically_normal().string();
}

// A null store means none exists yet, so the data folder and store are made here.
Sessione::Sessione(std::unique_ptr<ArchivioRegistro> archivio) : archivio_(std::move(archivio)) {
    if (!archivio_) {
        const std::string cartella = cartellaDati();
        creaCartella(cartella);
        archivio_ = std::make_unique<ArchivioRegistro>(cartella);
    }
    // The registry is built on the store, and the manager below on registry and factory, so each
    // is made after what it uses.
    registro_ = std::make_unique<Registro>(*archivio_);
    fabbrica_ = std::make_unique<Fabbrica>();
    // A sign-in in the browser only when someone is at the terminal to see it.
    fabbrica_->puoChiedere = isatty(STDERR_FILENO) != 0;
    // A failure to set up Drive keeps only its message. Commands on files still work, and google()
    // raises that message later.
    try {
        ConfigurazioneGoogle configurazione = configurazioneGoogle();
        if (configurazione.disponibile()) {
            portachiavi_ = std::make_unique<PortachiaviQt>(
                QString::fromLatin1(AccessoGoogle::kServizioPortachiavi));
            google_ = std::make_unique<GoogleDrive>(std::move(configurazione), *portachiavi_,
                                                    *archivio_, orarioDiSistema(),
                                                    apriBrowserGoogle(variabile, apriIndirizzo));
            google_->collega(*fabbrica_);
        } else {
            senzaDrive_ = traduci(
                "Google Drive non è disponibile: questa versione non ha un client OAuth di "
                "Google (TOVRIN_GOOGLE_CLIENT_ID e TOVRIN_GOOGLE_CLIENT_SECRET).");
        }
    } catch (const Errore& e) {
        senzaDrive_ = e.what();
    }
    gestore_ = std::make_unique<Gestore>(*registro_, *fabbrica_);
    Gestore* gestore = gestore_.get();
    // The raw pointer stays valid because the session keeps gestore_ alive.
    CicloRepliche::Dissocia dissocia = [gestore](std::string idBunch, std::string idCopia) {
        return gestore->dissocia(std::move(idBunch), std::move(idCopia));
    };
    ciclo_ = std::make_unique<CicloRepliche>(*gestore_, *registro_, std::move(dissocia));
}

// Stops retries before closing, so nothing scheduled runs on a closing manager.
Sessione::~Sessione() {
    // Nothing of this run is left to fire: the after-change alignment and the retries belong
    // to a program that keeps running.
    gestore_->fermaRiprova();
    gestore_->chiudi();
}

// The absolute path fills both text fields, with type "disco".
RiferimentoLuogo Sessione::riferimentoFile(const std::string& percorso) {
    const std::string p = assoluto(percorso);
    return RiferimentoLuogo{"disco", p, p, std::string(kFormatoInFile), std::nullopt};
}

std::shared_ptr<Luogo> Sessione::luogoFile(const RiferimentoLuogo& rif) const {
    return std::shared_ptr<Luogo>(fabbrica_->apri(rif));
}

std::optional<Sessione::DriveInRiga> Sessione::driveInRiga(const std::string& testo) {
    if (!testo.starts_with("drive:")) return std::nullopt;
    const std::string resto = testo.substr(6);
    const auto due = resto.find(':');
    DriveInRiga l{resto.substr(0, due), std::nullopt};
    if (due != std::string::npos) l.idOLink = resto.substr(due + 1);
    if (l.account.find('@') == std::string::npos)
        throw ErroreUso(traduci("Dopo drive: va l'account Google (un indirizzo e-mail)."));
    if (l.idOLink && l.idOLink->empty())
        throw ErroreUso(traduci("Dopo l'account va l'ID o il link del file su Drive."));
    return l;
}

GoogleDrive& Sessione::google() {
    if (!google_) throw Errore(senzaDrive_);
    return *google_;
}

// With an id or link it opens that Drive file. Without one it makes a new file, named with
// `etichetta`.
QCoro::Task<RiferimentoLuogo> Sessione::riferimentoDrive(DriveInRiga luogo, std::string etichetta) {
    if (luogo.idOLink) co_return co_await google().replicaEsistente(luogo.account, *luogo.idOLink);
    co_return co_await google().nuovaReplica(luogo.account, etichetta);
}

// Tried in this order: a Drive reference, an id, a unique label, a registered replica's path, and
// an existing file, which is added as a replica. A choice made by id or label names no replica.
QCoro::Task<Sessione::Scelta> Sessione::scegli(std::string bunch) {
    if (const std::optional<DriveInRiga> drive = driveInRiga(bunch)) {
        if (!drive->idOLink) throw ErroreUso(traduci("Indica il file su Drive: drive:ACCOUNT:ID."));
        const std::optional<std::string> id = idDriveDaTesto(*drive->idOLink);
        if (!id) throw Errore(kNonUnIdDrive);
        for (const auto& voce : registro_->cassaforti()) {
            for (const auto& c : voce.copie) {
                // Matches the parsed id, so a link and the bare id find the same replica.
                if (c.tipo == "drive" && c.rif == *id) co_return Scelta{voce.id, c.id};
            }
        }
        // A Bunch new to this device, started from its Drive file alone.
        const RiferimentoLuogo rif = co_await riferimentoDrive(*drive, "");
        const CicloRepliche::Esistente aggiunta =
            co_await ciclo_->aggiungiEsistente(luogoFile(rif), rif);
        co_return Scelta{aggiunta.voce.id, copia(aggiunta.voce.id, rif.rif).id};
    }
    const bool percorso = sembraPercorso(bunch);
    if (!percorso) {
        if (registro_->voce(bunch)) co_return Scelta{bunch, std::nullopt};
        std::optional<std::string> trovato;
        for (const auto& voce : registro_->cassaforti()) {
            if (voce.etichetta != bunch) continue;
            // Two Bunches with this label make the label ambiguous, and both are refused.
            if (trovato) {
                throw ErroreCassaforte(
                    traduci("Più Bunch si chiamano «{0}»: indica il suo identificativo.", bunch));
            }
            trovato = voce.id;
        }
        if (trovato) co_return Scelta{*trovato, std::nullopt};
    }
    // Text that is neither an id nor a label is still tried as a path relative to the current
    // directory.
    const RiferimentoLuogo rif = riferimentoFile(bunch);
    for (const auto& voce : registro_->cassaforti()) {
        for (const auto& c : voce.copie) {
            if (c.tipo == rif.tipo && c.rif == rif.rif) co_return Scelta{voce.id, c.id};
        }
    }
    // The error depends on how the text looked: path-like text is a missing file, anything else an
    // unknown Bunch.
    if (!fileRegolare(rif.rif)) {
        if (percorso) throw Errore(traduci("File non trovato: {0}.", rif.rif));
        throw ErroreCassaforte(traduci("Bunch sconosciuto su questo dispositivo."));
    }
    const CicloRepliche::Esistente aggiunta =
        co_await ciclo_->aggiungiEsistente(luogoFile(rif), rif);
    const std::string idBunch = aggiunta.voce.id;
    co_return Scelta{idBunch, copia(idBunch, rif.rif).id};
}

namespace {

// Records a refusal in the caller's flag, then answers with the consent given on the command line.
QCoro::Task<bool> rispostaKdfAlto(bool consentita, bool* rifiutata) {
    *rifiutata = !consentita;
    co_return consentita;
}

// An invited user's first opening on this device: the founder's fingerprint, heard from whoever
// invited them, given with --fondatore or typed at the terminal, must be the Bunch's.
QCoro::Task<bool> confermaFondatore(std::optional<std::string> data, std::string impronta) {
    // --fondatore is used as given. Otherwise the person must type the fingerprint, and without a
    // terminal on standard input it answers false without asking.
    std::string scritta;
    if (data) {
        scritta = *data;
    } else {
        if (!isatty(STDIN_FILENO)) co_return false;
        // Not shown: the person types what they heard, or the comparison proves nothing.
        std::cerr << traduci(
                         "Primo ingresso su questo dispositivo: scrivi l'impronta del "
                         "fondatore che ti ha detto chi ti ha invitato: ")
                  << std::flush;
        std::getline(std::cin, scritta);
    }
    // Both sides are normalised before comparing, and a mismatch stops the opening with an error.
    if (normalizzaImpronta(scritta) != normalizzaImpronta(impronta)) {
        throw ErroreCassaforte(traduci(
            "L'impronta del fondatore non corrisponde a quella di questo Bunch: non apro."));
    }
    co_return true;
}

}  // namespace

// A recovery code, when given, takes the place of the password. Replicas are aligned before
// opening only when the command writes.
QCoro::Task<Cassaforte*> Sessione::apri(const Riga& riga, bool scrive) {
    const Scelta scelta = co_await scegli(riga.posizionali[0]);
    std::optional<BufferSicuro> codice = codiceRecupero(riga);
    BufferSicuro p = codice ? std::move(*codice) : password(riga, false);
    OpzioniApertura opzioni;
    opzioni.conRecupero = codice.has_value();
    opzioni.soloApertura = true;
    opzioni.allineaPrima = scrive;
    // Nobody is there to ask: the command line says yes only when told to beforehand.
    auto rifiutata = std::make_shared<bool>(false);
    opzioni.confermaKdfAlto = [consentita = riga.ha("--kdf-alto"), rifiutata](ParametriKdf) {
        return rispostaKdfAlto(consentita, rifiutata.get());
    };
    opzioni.confermaFondatore = [data = riga.valore("--fondatore")](std::string impronta) {
        return confermaFondatore(data, std::move(impronta));
    };
    Cassaforte* c = nullptr;
    try {
        Cassaforte* aperta = co_await gestore_->apri(scelta.idBunch, std::move(p), scelta.idCopia,
                                                     std::move(opzioni));
        c = aperta;
    } catch (const ErroreCassaforte& e) {
        // Only after a refused costly derivation does the error gain the --kdf-alto hint. Any
        // other error passes through unchanged.
        if (!*rifiutata) throw;
        throw ErroreCassaforte(traduci("{0} Per derivarla comunque usa --kdf-alto.", e.what()));
    }
    const std::optional<CopiaRegistro> usata = gestore_->copiaAttuale();
    // Warns only when a specific replica was named and another one was read.
    if (scelta.idCopia && usata && usata->id != *scelta.idCopia) {
        // The file named holds another Bunch now, or is behind: say which replica was read.
        const auto nota = gestore_->noteApertura().find(*scelta.idCopia);
        const std::optional<CopiaRegistro> chiesta =
            registro_->copia(scelta.idBunch, *scelta.idCopia);
        // Falls back to the replica id when the registry no longer has that replica.
        const std::string& altra = chiesta ? chiesta->descrizione : *scelta.idCopia;
        // The note is the engine's.
        std::cerr << senzaControlli(nota != gestore_->noteApertura().end()
                                        ? traduci("Uso la replica {0} al posto di {1}: {2}.",
                                                  usata->descrizione, altra, nota->second)
                                        : traduci("Uso la replica {0} al posto di {1}.",
                                                  usata->descrizione, altra))
                  << '\n';
    }
    co_return c;
}

// Lists each active replica of the open Bunch that is still pending, with its last outcome or "da
// allineare". With no open Bunch it prints nothing.
void Sessione::avvisaMancate() {
    const Cassaforte* c = gestore_->aperta();
    if (!c) return;
    for (const auto& copia : registro_->copieAttive(c->id())) {
        if (!copia.inAttesa()) continue;
        // The outcome is the engine's text, kept in the record.
        std::cerr << senzaControlli(traduci("in attesa: {0}: {1}", copia.descrizione,
                                            copia.ultimoEsito.value_or(traduci("da allineare"))))
                  << '\n';
    }
}

// _Exit skips destructors and atexit handlers, so ~Sessione does not run. Retries are stopped and
// keys cleared by hand, and both C++ streams and C stdio are flushed, since _Exit does not flush
// them.
void Sessione::esci(int stato) {
    gestore_->fermaRiprova();
    if (Cassaforte* c = gestore_->aperta()) c->azzeraChiavi();
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
    std::_Exit(stato);
}

// Tried in turn: the registry's own lookup, then the absolute path, the raw text or a description.
// assoluto refuses empty or non-UTF-8 text before the loop.
CopiaRegistro Sessione::copia(const std::string& idBunch, const std::string& replica) const {
    const auto voce = registro_->voce(idBunch);
    if (!voce) throw ErroreCassaforte(traduci("Bunch sconosciuto su questo dispositivo."));
    if (const CopiaRegistro* c = voce->trova(replica)) return *c;
    const std::string percorso = assoluto(replica);
    for (const auto& c : voce->copie) {
        if (c.rif == percorso || c.rif == replica || c.descrizione == replica) return c;
    }
    throw ErroreCassaforte(traduci("Replica non trovata."));
}

}  // namespace tovrin::cli
