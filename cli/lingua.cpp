/*
 * Finds this device's settings store without creating a data folder, and reads the interface
 * language from it. main calls archivioEsistente first, passes the result to linguaScelta, and
 * hands the same store on to the command.
 */
#include "cli/lingua.h"

#include <sys/stat.h>

#include <exception>
#include <string>

#include "app/settings/impostazioni.h"
#include "replication/registry/cartella_dati.h"

namespace tovrin::cli {

std::unique_ptr<ArchivioRegistro> archivioEsistente() {
    const std::string cartella = cartellaDati();
    struct stat info {};
    const std::string file = cartella + "/" + ArchivioRegistro::kNomeFile;
    // A missing file, or a path that is a directory or other non-regular entry, means no store
    // here.
    if (::stat(file.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return nullptr;
    try {
        return std::make_unique<ArchivioRegistro>(cartella);
    } catch (const std::exception&) {
        return nullptr;
    }
}

std::string_view linguaScelta(ArchivioRegistro* archivio) {
    if (archivio == nullptr) return linguaDiSistema();
    // Any stored language other than "it" becomes "en".
    try {
        // lingua() answers a reference into the settings, which end here.
        return Impostazioni::carica(*archivio).lingua() == "it" ? "it" : "en";
    } catch (const std::exception&) {
        return linguaDiSistema();
    }
}

}  // namespace tovrin::cli
