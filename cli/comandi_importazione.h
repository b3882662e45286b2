#pragma once

#include <qcoro/qcorotask.h>

#include "cli/riga.h"
#include "cli/sessione.h"

namespace tovrin::cli {

// Logins in and out of a Bunch as files:
//   esporta BUNCH FILE: every login not deleted, in JSON or XML, plain, gzip or in a ZIP with
//     its own password; FILE must not exist;
//   importa BUNCH FILE: an export, the old archive or a sheet, merged by code (--prova: the
//     counts only, nothing written);
//   deposita BUNCH FILE: the same entries dropped into the Bunch without its password;
//   depositi BUNCH: applies what waits and lists the deposits applied, with their outcomes;
//   foglio FILE: the workbook to fill in for an import.
QCoro::Task<int> esporta(Sessione& s, const Riga& riga);
QCoro::Task<int> importa(Sessione& s, const Riga& riga);
QCoro::Task<int> deposita(Sessione& s, const Riga& riga);
QCoro::Task<int> depositi(Sessione& s, const Riga& riga);
QCoro::Task<int> foglio(Sessione& s, const Riga& riga);

// Takes TOVRIN_ZIP_PASSWORD into guarded memory and wipes it from the environment, as the
// Bunch password is: first thing in main.
void prendiPasswordZipDallAmbiente();

}  // namespace tovrin::cli
