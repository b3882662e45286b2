/*
 * Two commands that change what opens a Bunch: creating a recovery key and changing the password.
 * Both open the Bunch through the Sessione and ask the old password only when the Bunch was not
 * opened with a recovery code. They then hand the secrets to the gestore and report each replica's
 * outcome. recupero crea can also write a PDF sheet with the code, its number and a QR symbol, and
 * deletes that sheet again if the key is not created.
 */
#include "cli/comandi_recupero.h"

#include <ctime>
#include <filesystem>
#include <iostream>

#include "app/messages/messaggi.h"
#include "cli/comandi.h"
#include "cli/foglio_pdf.h"
#include "cli/password.h"
#include "cli/testo.h"
#include "core/bunch/codice_recupero.h"
#include "core/crypto/impronte.h"
#include "core/logins/robustezza.h"

namespace tovrin::cli {

namespace {

// The label comes from the registry entry, else from the header's etichetta, else is empty. The
// printed code is the raw one, while the QR carries the normalized form.
void scriviFoglio(Sessione& s, const Cassaforte& c, const BufferSicuro& codice,
                  const std::string& numero, const std::string& percorso) {
    const std::optional<VoceRegistro> voce = s.registro().voce(c.id());
    const std::time_t ora = std::time(nullptr);
    std::tm locale{};
    localtime_r(&ora, &locale);
    char creata[32];
    // The format yields 16 characters plus the terminator, well within the 32-byte buffer.
    std::strftime(creata, sizeof creata, "%Y-%m-%d %H:%M", &locale);
    const BufferSicuro normale = normalizzaCodiceRecupero(codice.testo());
    scriviFoglioPdf(
        {voce ? voce->etichetta : c.testata().value("etichetta", ""), improntaBunch(c.id()), creata,
         numero, std::string(codice.testo()), simboloQr(normale.testo())},
        percorso);
}

}  // namespace

QCoro::Task<int> recupero(Sessione& s, const Riga& riga) {
    if (riga.posizionali[0] != "crea")
        throw ErroreUso(traduci("Azione sconosciuta per recupero: {0}.", riga.posizionali[0]));
    // The action word is dropped, so the first positional left names the Bunch for apri and
    // password.
    Riga perAprire = riga;
    perAprire.posizionali.erase(perAprire.posizionali.begin());
    Cassaforte* c = co_await s.apri(perAprire, true);
    // Opened with a code, the key comes without the password; otherwise it is asked again,
    // as the window asks it.
    std::optional<BufferSicuro> p;
    if (!c->apertaConRecupero()) p = password(perAprire, false);
    BufferSicuro codice = nuovoCodiceRecupero();
    const BufferSicuro normale = normalizzaCodiceRecupero(codice.testo());
    // The key's number is the normalized code past its first kCaratteriSegreti characters; substr
    // throws std::out_of_range if the code is shorter than that.
    const std::string numero(normale.testo().substr(kCaratteriSegreti));
    // The sheet is on disk before the key counts, and goes again if it never does.
    const std::optional<std::string> foglio = riga.valore("--foglio");
    if (foglio) scriviFoglio(s, *c, codice, numero, *foglio);
    Gestore::RecuperoAttivato fatto;
    try {
        fatto = co_await s.gestore().creaRecupero(std::move(p), codice.copia());
    } catch (...) {
        // Only the sheet written here is removed; the exception then goes on unchanged.
        if (foglio) std::filesystem::remove(*foglio);
        throw;
    }
    s.avvisaMancate();
    std::cout << codice.testo() << '\n';
    std::cerr << senzaControlli(traduci(
                     "Chiave di recupero n. {0} attiva: conserva il codice in un posto sicuro.",
                     numero))
              << '\n';
    for (const Gestore::RecuperoAttivato::Resta& r : fatto.restano) {
        // The engine's error text, translated like every other.
        std::cerr << senzaControlli(
                         r.errore ? traduci("{0}: i blocchi vecchi restano: {1}", r.replica,
                                            traduci(*r.errore))
                                  : traduci("{0} (replica a cartella: i blocchi vecchi restano, "
                                            "ma il foglio vecchio apre solo se è lo stesso "
                                            "codice)",
                                            r.replica))
                  << '\n';
    }
    co_return kFatto;
}

QCoro::Task<int> cambiaPassword(Sessione& s, const Riga& riga) {
    // The KDF options are parsed before opening, so a bad option fails before any password is
    // asked.
    const ParametriKdf kdf = kdfDaRiga(riga);
    Cassaforte* c = co_await s.apri(riga, true);
    std::optional<BufferSicuro> vecchia;
    if (!c->apertaConRecupero()) vecchia = password(riga, false);
    BufferSicuro nuova = nuovaPassword(riga);
    // The strength rule before anything is read again or written.
    if (!stimaRobustezza(nuova.testo()).forte) {
        // The rejected password is wiped before the throw, since the buffer would otherwise end
        // with it still in memory.
        nuova.azzera();
        throw Errore(traduci(std::string(testoPasswordDebole)));
    }
    const Gestore::CambioPassword fatto =
        co_await s.gestore().cambiaPassword(std::move(vecchia), std::move(nuova), kdf);
    for (const Gestore::EsitoReplicaCambio& r : fatto.repliche) {
        std::cout << senzaControlli(r.replica) << '\t' << r.esito;
        if (r.errore) std::cout << '\t' << senzaControlli(traduci(*r.errore));
        std::cout << '\n';
    }
    std::cout << "id: " << senzaControlli(fatto.idNuovo) << '\n';
    std::cerr << senzaControlli(traduci(
                     "Password cambiata: {0} login nel Bunch nuovo. Gli altri dispositivi devono "
                     "aggiungere una replica del Bunch nuovo e aprirlo con la password nuova.",
                     fatto.login))
              << '\n';
    co_return kFatto;
}

}  // namespace tovrin::cli
