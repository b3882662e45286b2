#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/logins/login.h"

namespace tovrin {

// Refuses a login that may not be saved over `precedente` (the body of the version it
// replaces, or null for a new login). Raises ErroreLogin, changes nothing.
void validaLogin(const Testata& testata, const Corpo& corpo, const Corpo* precedente);

// Normalises and dates a login about to be saved at time `ora`, against the version it
// replaces (null for a new login): what did not change keeps its times.
Login preparaSalvataggio(Testata testata, Corpo corpo, const Testata* testataPrecedente,
                         const Corpo* corpoPrecedente, std::string_view ora);

// The labels of the items in use, in body order.
std::vector<std::string> etichetteInUso(const Corpo& corpo);
// The latest of all the login's times: creation, attributes, obsolescence and items.
std::string ultimaModifica(const Testata& testata, const Corpo& corpo);

// "Sostituisci": the item becomes obsolete since `dal` and a new one with the same label, mode
// and secrecy takes its place. Returns the new item (valid until the body changes).
Elemento& sostituisci(Corpo& corpo, std::string_view id, std::string_view dal,
                      BufferSicuro nuovoValore, std::string_view ora);
// "Rimetti in uso": a copy of an obsolete item goes back in use, and the items in use with
// its label become obsolete. Returns the copy (valid until the body changes).
Elemento& rimettiInUso(Corpo& corpo, std::string_view id, std::string_view ora);
void dichiaraObsoleto(Elemento& elemento, std::string_view dal, std::string_view ora);

// Display order: the items in use as stored, then the obsolete ones, newest first.
std::vector<const Elemento*> ordinaElementi(const std::vector<Elemento>& elementi);
// Normalised labels that more than one item in use carries.
std::vector<std::string> etichetteDoppie(const std::vector<Elemento>& elementi);

}  // namespace tovrin
