#pragma once

#include <qcoro/qcorotask.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "app/comandi/registro_comandi.h"
#include "app/comandi/servizi_applicazione.h"

namespace tovrin {

class Cassaforte;

// The users of the open Bunch as the window shows them (the card's line, the users dialog):
// `attivi`, `multiutente`, `io` and `fondatore` (this opener), `impronta` (this opener's key
// fingerprint, empty before users), `permessi` (this opener's), `epoca`, `inSospeso` and
// `nascosti` (counts), `improntaFondatore` and `elenco`, every user with `id`, `nome`,
// `fondatore`, `permessi`, `revocato`, `uscito`, `impronta` and `io`.
nlohmann::json utentiPerPagina(Cassaforte& cassaforte);

// Who sees a login, for its card, once the Bunch has several users (null before): `privato`,
// `proprietario` (`id`, `nome`), `accesso` (each reader's `id`, `nome`, `accesso` and `tolto`),
// `mio`, and `posso` ("tutti" or "lettura" for a whole-Bunch login; "proprietario", "modifica"
// or "lettura" for a private one).
nlohmann::json chiLoVedePerPagina(Cassaforte& cassaforte, std::string_view rec);

// How an opening from the window confirms the founder of a Bunch this device does not know
// yet: with nothing confirmed, none (the opening stops and names the fingerprint to show);
// otherwise the fingerprint the person confirmed must be the one the opening finds.
std::function<QCoro::Task<bool>(std::string impronta)> confermaFondatoreDa(
    std::optional<std::string> confermata);

// The users commands of the window:
//   utenti_bunch: utentiPerPagina of the open Bunch;
//   attiva_utenti: turns users on, this opener the founder under the name given;
//   prepara_richiesta: a join request from a name and a new password (Argon2id on the thread
//     pool; the password is wiped whatever happens): `codice`, `impronta`, `nome`;
//   leggi_richiesta: a pasted code, white space dropped: `nome` and `impronta`, or `errore`;
//   approva_richiesta: lets the requester in; `impronta` is what the approver typed after
//     hearing it, compared by the engine; answers `improntaFondatore`;
//   cambia_permessi: an administrator changes someone's permissions;
//   revoca_utente: an administrator removes someone (a new epoch for those who stay);
//   rendi_privati: the founder makes every whole-Bunch login theirs: `resi`;
//   condividi_login: the owner chooses who sees a private login: chiLoVedePerPagina after;
//   login_miei: how many logins this opener owns, which leaving takes away;
//   esci_dal_bunch: leaves, this opener's logins taken into a new Bunch in a file of the
//     folder the dialog handed out, left open: `portati`, `id`, `etichetta`.
std::vector<Comando> comandiUtenti(ServiziApplicazione& servizi);

}  // namespace tovrin
