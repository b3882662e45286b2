#pragma once

#include <string>

#include "app/tools/qr_recupero.h"

namespace tovrin::cli {

// What the printed recovery sheet shows, its texts already in the interface's language.
struct FoglioRecupero {
    std::string etichetta;
    std::string impronta;  // the Bunch's fingerprint
    std::string creata;    // date and time, as written on the sheet
    std::string numero;    // the key number: the code's check group
    std::string codice;    // in groups of four
    SimboloQr qr;
};

// Writes the sheet as a one-page A4 PDF at `percorso`. Raises an Errore when the file cannot
// be written.
void scriviFoglioPdf(const FoglioRecupero& foglio, const std::string& percorso);

}  // namespace tovrin::cli
