/*
 * Maps a replica record to a place by its kind. Disk files and folders open here, and Drive opens
 * only through the apriDrive hook. Browser kinds throw an ErroreLuogo that explains why they do
 * not open. vicine lists sibling .tovrin files as conflict copies, and soloLettura marks disk
 * replicas inside Google Drive for desktop folders.
 */
#include "replication/places/fabbrica.h"

#include "host/disco/comandi_disco.h"
#include "replication/places/drive_desktop.h"
#include "replication/places/errori_luogo.h"
#include "replication/places/file_disco.h"
#include "replication/places/luogo_disco.h"
#include "replication/places/su_disco.h"

namespace tovrin {

namespace {

struct Cartella {
    std::string cartella;
    std::string nome;
    char separatore;
};

// The folder and name of a file path, with either separator.
std::optional<Cartella> dividiPercorso(const std::string& percorso) {
    // Example: "/home/x/casa.tovrin" gives folder "/home/x", name "casa.tovrin" and separator '/'.
    // "/casa.tovrin" keeps "/" as its folder. A path with no separator, or ending in one, gives
    // nothing.
    const auto ultimo = percorso.find_last_of("/\\");
    if (ultimo == std::string::npos || ultimo + 1 >= percorso.size()) return std::nullopt;
    return Cartella{percorso.substr(0, ultimo == 0 ? 1 : ultimo), percorso.substr(ultimo + 1),
                    percorso[ultimo]};
}

}  // namespace

std::unique_ptr<Luogo> Fabbrica::apri(const RiferimentoLuogo& copia) const {
    if (copia.tipo == "disco") {
        if (copia.inUnFile()) {
            return std::make_unique<LuogoFile>(
                std::make_unique<FileDisco>(copia.rif, copia.descrizione), orario_);
        }
        return std::make_unique<LuogoDisco>(copia.rif);
    }
    if (copia.tipo == "drive") {
        // The lambda captures this, so puoChiedere is read at each request rather than fixed at
        // opening; the factory must outlive places opened this way.
        if (apriDrive) return apriDrive(copia, [this] { return puoChiedere; });
        throw ErroreLuogo(
            "Questa replica è su Google Drive: per ora si apre dalla web app nel browser "
            "(permesso).");
    }
    if (copia.tipo == "cartella") {
        if (copia.inUnFile() && copia.rif.starts_with("apri-salva:")) {
            throw ErroreLuogo(
                "Il file aperto in modalità «apri e salva» non è più in questo browser: riaprilo "
                "con «Aggiungi una replica esistente» → «Apri un file (apri e salva)…».");
        }
        // A browser's handle means nothing outside that browser.
        throw ErroreLuogo(copia.inUnFile()
                              ? "Riferimento al file perso: aggiungilo di nuovo."
                              : "Riferimento alla cartella perso: aggiungila di nuovo.");
    }
    if (copia.tipo == "browser")
        throw ErroreLuogo("Replica non più presente nell'archivio del browser.");
    throw ErroreLuogo("Tipo di replica sconosciuto: " + copia.tipo + ".");
}

QCoro::Task<std::vector<std::unique_ptr<LuogoFile>>> Fabbrica::vicine(
    RiferimentoLuogo copia) const {
    std::vector<std::unique_ptr<LuogoFile>> luoghi;
    // Only disk file replicas have neighbours; any other reference returns empty at once.
    if (copia.tipo != "disco" || !copia.inUnFile()) co_return luoghi;
    const auto parti = dividiPercorso(copia.rif);
    if (!parti || !parti->nome.ends_with(".tovrin")) co_return luoghi;
    // Drops the 7 characters of ".tovrin": "casa.tovrin" gives the root "casa", so both
    // "casa-2.tovrin" and "casa (conflitto).tovrin" match.
    const std::string radice = parti->nome.substr(0, parti->nome.size() - 7);
    std::optional<std::vector<std::string>> nomi;
    try {
        auto comando = [c = parti->cartella] { return fileTovrinIn(c); };
        nomi = co_await suDisco(std::move(comando));
    } catch (const ErroreLuogo&) {
        co_return luoghi;
    }
    if (!nomi) co_return luoghi;
    const std::string cartella =
        parti->cartella.size() == 1 ? parti->cartella : parti->cartella + parti->separatore;
    for (const auto& nome : *nomi) {
        // The replica itself, and names not starting with the root, are skipped.
        if (nome == parti->nome || !nome.starts_with(radice)) continue;
        luoghi.push_back(
            std::make_unique<LuogoFile>(std::make_unique<FileDisco>(cartella + nome), orario_));
    }
    co_return luoghi;
}

QCoro::Task<bool> Fabbrica::soloLettura(RiferimentoLuogo copia) const {
    // Kinds other than disk are never reported as read-only here.
    if (copia.tipo != "disco") co_return false;
    co_return co_await inCartellaDriveDesktop(copia.rif);
}

}  // namespace tovrin
