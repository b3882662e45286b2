#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "app/comandi/registro_comandi.h"
#include "app/comandi/servizi_applicazione.h"

namespace tovrin {

class Cassaforte;

// Names the open Bunch's listing as the page holds it: rows are sent by their place in it, valid
// while this stays the same (every change of the Bunch folds in a segment).
std::string marcaElenco(const Cassaforte& c);

// The token a quick filter or a cell filter adds to the search text for one value of a field:
// campo:=valore, the value in double quotes (inner quotes dropped) when it holds whitespace or
// a quote, campo:"" for an empty value; "-" first to exclude.
std::string tokenPerValore(std::string_view campo, std::string_view valore, bool escludi);

// Whether the token stands in the search text as a whole word (between spaces or at the ends).
bool tokenPresente(std::string_view testo, std::string_view token);
// The search text with the token taken out when present, else appended after a space.
std::string alternaToken(std::string_view testo, std::string_view token);
// The search text with the token appended after a space, unless it is already there.
std::string aggiungiToken(std::string_view testo, std::string_view token);

// The login list of the open Bunch for the page:
//   elenco_login: the rows of the listing (deleted ones too), with the header fields the list
//     and the table show, never an item value, and the quick filters' counts and tokens;
//   cerca_login: which of those rows pass a search (a text, and optionally a per-field
//     search), by their place in the listing, with "trovato in" where only items matched, the
//     words to highlight, the warnings and the per-field search's counts;
//   alterna_filtro: a quick filter's token toggled in the search text;
//   aggiungi_filtro: a table cell's filter added to it;
//   controlla_per_campo: the per-field dialog's check before «Trova»;
//   suggerimenti_per_campo, etichette_per_campo: what the dialog suggests, the attributes' values
//     from the headers at once, the item labels after, since they need every login decrypted.
std::vector<Comando> comandiLogin(ServiziApplicazione& servizi);

}  // namespace tovrin
