#pragma once

#include <qcoro/qcorotask.h>

#include "cli/riga.h"
#include "cli/sessione.h"

namespace tovrin::cli {

// Sharing a Bunch with other people:
//   richiesta: a request to join, made from the requester's own new password: the code on the
//     first line, the fingerprint to read aloud on the second;
//   utenti BUNCH: who is in the Bunch; utenti attiva: turns users on; utenti approva BUNCH
//     CODICE --impronta IMPRONTA: lets in the person whose request it is, once the fingerprint
//     they read aloud is typed here; utenti permessi, rimuovi, esci (leaving with one's own
//     logins into a new Bunch) and accogli (the founder's unsigned changes held since users).
QCoro::Task<int> richiesta(Sessione& s, const Riga& riga);
QCoro::Task<int> utenti(Sessione& s, const Riga& riga);
// condividi BUNCH CODICE: who sees one of the opener's private logins: --privato (the owner
// alone), --tutti (everyone in the Bunch, reading) or --con UTENTE[:modifica], repeated.
QCoro::Task<int> condividi(Sessione& s, const Riga& riga);

}  // namespace tovrin::cli
