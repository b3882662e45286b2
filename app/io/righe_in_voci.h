#pragma once

#include "app/io/leggi_foglio.h"

namespace tovrin {

// Row 1 names the columns: the fixed attributes by their headings (ours in Italian and English,
// and those of the usual password managers' CSV exports), every other heading an item, secret
// unless its label is one of the usual clear ones or it ends in "(visibile)"/"(visible)".
// Every further row with a description becomes an entry.
Lettura righeInVoci(const Foglio& foglio);

// Whether a heading of row 1 names the description column.
bool intestazioneDescrizione(std::string_view intestazione);

}  // namespace tovrin
