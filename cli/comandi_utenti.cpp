/*
 * Implements the user commands. richiesta builds a join request from a new password without
 * opening any Bunch, and prints its code and fingerprint. utenti checks an optional action word
 * and its argument count, opens the Bunch through the Sessione, and either hands the action to its
 * Gestore or lists the users as text or JSON. condividi turns one of three exclusive choices into
 * an id-to-level map for one login. Argument checks and the esci file check run before the Bunch
 * is opened, and every changing action ends with s.avvisaMancate().
 */
#include "cli/comandi_utenti.h"

#include <filesystem>
#include <iostream>
#include <nlohmann/json.hpp>
#include <set>
#include <string>

#include "app/messages/messaggi.h"
#include "cli/password.h"
#include "cli/testo.h"
#include "core/bunch/cassaforte.h"
#include "core/crypto/codifiche.h"
#include "core/crypto/impronte.h"
#include "core/utenti/richieste.h"
#include "replication/sync/gestore.h"

namespace tovrin::cli {

namespace {

constexpr int kFatto = 0;

// Parses a non-negative integer that must fill the whole text: "12x" stops after 2 of 3 characters
// and "-1" is negative, so both are refused. An empty or overflowing text makes stoll throw, which
// sets letti to 0 and ends in the same ErroreUso naming the option.
std::int64_t interoDa(const std::string& testo, const char* opzione) {
    std::size_t letti = 0;
    long long n = 0;
    try {
        n = std::stoll(testo, &letti);
    } catch (const std::exception&) {
        letti = 0;
    }
    if (letti == 0 || letti != testo.size() || n < 0)
        throw ErroreUso(traduci("{0} vuole un numero intero.", opzione));
    return n;
}

// Both permissions give "invita,amministra", one gives just its name, and none gives "-", so the
// tab-separated column is never empty.
std::string permessiInTesto(const Permessi& p) {
    std::string t;
    if (p.invita) t += "invita";
    if (p.amministra) t += std::string(t.empty() ? "" : ",") + "amministra";
    return t.empty() ? "-" : t;
}

}  // namespace

QCoro::Task<int> richiesta(Sessione&, const Riga& riga) {
    // Each KDF parameter keeps its default unless its option is given, and then it must pass
    // interoDa.
    ParametriKdf kdf = kKdfPredefinito;
    if (const auto ops = riga.valore("--kdf-ops")) kdf.ops = interoDa(*ops, "--kdf-ops");
    if (const auto mem = riga.valore("--kdf-mem")) kdf.mem = interoDa(*mem, "--kdf-mem");
    // A missing --nome becomes an empty name, which still goes through the UTF-8 check.
    const std::string nome = riga.valore("--nome").value_or("");
    if (!utf8Valido(nome)) throw ErroreUso(traduci("--nome non è testo UTF-8."));
    // The requester's own new password: asked twice at a terminal.
    const BufferSicuro p = password(riga, true);
    RichiestaCreata r;
    // Errors from creating the request are passed on as ErroreCassaforte, with the message
    // translated.
    try {
        r = creaRichiesta(nome, p.vista(), kdf);
    } catch (const ErroreUtenti& e) {
        throw ErroreCassaforte(traduci(e.what()));
    }
    std::cout << r.codice << '\n' << r.impronta << '\n';
    co_return kFatto;
}

QCoro::Task<int> utenti(Sessione& s, const Riga& riga) {
    static const std::set<std::string> azioni = {"attiva", "approva", "permessi", "rimuovi",
                                                 "esci"};
    // The first positional is an action word only if it is in the set; otherwise it is the Bunch
    // and must be the only positional, so "utenti X Y" with an unknown X is refused.
    const bool conAzione = azioni.contains(riga.posizionali[0]);
    if (!conAzione && riga.posizionali.size() > 1)
        throw ErroreUso(traduci("Azione sconosciuta per utenti: {0}.", riga.posizionali[0]));
    const std::string azione = conAzione ? riga.posizionali[0] : "";
    // In this copy, without the action word, the Bunch sits at posizionali[0], where s.apri reads
    // it; each action takes its own argument from posizionali[1].
    Riga perAprire = riga;
    if (conAzione) perAprire.posizionali.erase(perAprire.posizionali.begin());
    // The counts include the Bunch: approva, permessi and rimuovi want BUNCH plus one more, and
    // esci wants BUNCH plus the new file.
    if (azione == "approva" && perAprire.posizionali.size() != 2)
        throw ErroreUso(traduci("Argomenti sbagliati per utenti approva."));
    if ((azione == "attiva" || azione == "accogli") && perAprire.posizionali.size() != 1)
        throw ErroreUso(traduci("Argomenti sbagliati per utenti {0}.", azione));
    if (azione == "permessi" && perAprire.posizionali.size() != 2)
        throw ErroreUso(traduci("Argomenti sbagliati per utenti permessi."));
    if (azione == "rimuovi" && perAprire.posizionali.size() != 2)
        throw ErroreUso(traduci("Argomenti sbagliati per utenti rimuovi."));
    if (azione == "esci" && perAprire.posizionali.size() != 2)
        throw ErroreUso(traduci("Argomenti sbagliati per utenti esci."));
    std::string nuovoFile;
    if (azione == "esci") {
        // Refused before the Bunch is opened: nothing is changed for a file in the way.
        nuovoFile = assoluto(perAprire.posizionali[1]);
        if (std::filesystem::exists(nuovoFile))
            throw Errore(traduci("Il file {0} esiste già: non lo sovrascrivo.", nuovoFile));
    }

    Cassaforte* c = co_await s.apri(perAprire, conAzione);
    if (azione == "attiva") {
        co_await s.gestore().attivaUtenti(riga.valore("--nome").value_or(""));
        s.avvisaMancate();
        co_return kFatto;
    }
    if (azione == "approva") {
        const auto impronta = riga.valore("--impronta");
        if (!impronta)
            throw ErroreUso(traduci("Manca --impronta: quella che la persona ti legge."));
        co_await s.gestore().approva(perAprire.posizionali[1], *impronta,
                                     {riga.ha("--invita"), riga.ha("--amministra")});
        s.avvisaMancate();
        co_return kFatto;
    }
    if (azione == "permessi") {
        // An absent flag takes that permission away.
        co_await s.gestore().cambiaPermessi(perAprire.posizionali[1],
                                            {riga.ha("--invita"), riga.ha("--amministra")});
        s.avvisaMancate();
        co_return kFatto;
    }
    if (azione == "esci") {
        BufferSicuro nuova = nuovaPassword(riga);
        const RiferimentoLuogo rif = Sessione::riferimentoFile(nuovoFile);
        const Gestore::Uscita uscita = co_await s.gestore().esciDalBunch(
            s.luogoFile(rif), rif, riga.valore("--etichetta").value_or(""), std::move(nuova));
        std::cout << traduci("Login portati nel Bunch nuovo: {0}.", uscita.portati) << '\n'
                  << "id: " << senzaControlli(uscita.voce.id) << '\n';
        s.avvisaMancate();
        co_return kFatto;
    }
    if (azione == "accogli") {
        co_await s.gestore().accogliTardivi();
        s.avvisaMancate();
        co_return kFatto;
    }
    if (azione == "rimuovi") {
        co_await s.gestore().revoca(perAprire.posizionali[1]);
        s.avvisaMancate();
        co_return kFatto;
    }
    // The warning goes to stderr, so stdout carries only the list, in either form.
    if (const std::size_t tardivi = c->segmentiTardivi().size(); tardivi > 0) {
        std::cerr << senzaControlli(traduci(
                         "{0} modifiche senza firma arrivate dopo l'attivazione degli utenti sono "
                         "in sospeso: se vengono da un tuo dispositivo, accoglile con «utenti "
                         "accogli».",
                         tardivi))
                  << '\n';
    }
    const std::vector<Utente> elenco = c->utenti();
    // The JSON form returns before the text form; each user's key appears only as its fingerprint.
    if (riga.ha("--json")) {
        nlohmann::json lista = nlohmann::json::array();
        for (const Utente& u : elenco)
            lista.push_back(
                {{"id", u.id},
                 {"nome", u.nome},
                 {"fondatore", u.fondatore},
                 {"permessi",
                  {{"invita", u.permessi.invita}, {"amministra", u.permessi.amministra}}},
                 {"revocato", u.revocato},
                 {"uscito", u.uscito},
                 {"impronta", improntaChiave(u.chiave)}});
        std::cout << lista.dump(2) << '\n';
        co_return kFatto;
    }
    for (const Utente& u : elenco) {
        // Later states win: a removed founder shows "tolto", and a user who left shows "uscito"
        // even if also removed.
        std::string stato = u.fondatore ? traduci("fondatore") : "";
        if (u.revocato) stato = traduci("tolto");
        if (u.uscito) stato = traduci("uscito");
        std::cout << senzaControlli(u.id) << '\t' << senzaControlli(u.nome) << '\t'
                  << permessiInTesto(u.permessi) << '\t' << improntaChiave(u.chiave)
                  << (stato.empty() ? "" : "\t" + stato) << '\n';
    }
    co_return kFatto;
}

QCoro::Task<int> condividi(Sessione& s, const Riga& riga) {
    const std::vector<std::string> con = riga.valori("--con");
    // Exactly one of the three is allowed: --privato alone scores 1, while --tutti together with
    // --con scores 2 and is refused.
    const int scelte =
        (riga.ha("--privato") ? 1 : 0) + (riga.ha("--tutti") ? 1 : 0) + (con.empty() ? 0 : 1);
    if (scelte != 1) throw ErroreUso(traduci("Scegli una sola fra --privato, --tutti e --con."));
    Cassaforte* c = co_await s.apri(riga, true);
    const std::optional<std::string> rec = c->trovaCodice(riga.posizionali[1]);
    if (!rec) throw ErroreCassaforte(traduci("Login inesistente."));
    // With --privato nothing is added, so the Gestore receives an empty map.
    std::map<std::string, std::string> accesso;
    if (riga.ha("--tutti")) {
        for (const Utente& u : c->utenti()) {
            // Every user still in the Bunch except the opener gets read access.
            if (!u.revocato && !u.uscito && u.id != c->io()) accesso.emplace(u.id, "lettura");
        }
    }
    // Each --con entry is ID or ID:LEVEL: "u1:modifica" gives u1 modifica, and "u2" gives u2
    // lettura. A repeated id keeps its last level.
    for (const std::string& voce : con) {
        const auto dueP = voce.find(':');
        const std::string id = voce.substr(0, dueP);
        const std::string livello = dueP == std::string::npos ? "lettura" : voce.substr(dueP + 1);
        accesso.insert_or_assign(id, livello);
    }
    co_await s.gestore().condividi(*rec, std::move(accesso));
    s.avvisaMancate();
    co_return kFatto;
}

}  // namespace tovrin::cli
