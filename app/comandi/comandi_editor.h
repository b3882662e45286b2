#pragma once

#include <vector>

#include "app/comandi/registro_comandi.h"
#include "app/comandi/servizi_applicazione.h"

namespace tovrin {

// The whole-login form of the open Bunch: its checks as the user types and its save.
//   controlla_codice: the typed code normalised, and the line under the field;
//   prossimo_codice: the next numeric code, for a new login;
//   sembra_segreto: a typed label normalised, and whether it looks like a secret's;
//   genera_password: a generated password with the dice's options, and its strength;
//   suggerimenti_editor: keywords, item labels and the favourite labels, for suggestions;
//   preferenza_etichetta: a label made favourite or not, saved in the Bunch;
//   codice_totp_digitato: the 2FA code of a seed being typed in a new item;
//   salva_login: the form saved in one version, the other replicas reached before answering.
// A saved item is named by its id only: its value never travels back from the page.
std::vector<Comando> comandiEditor(ServiziApplicazione& servizi);

}  // namespace tovrin
