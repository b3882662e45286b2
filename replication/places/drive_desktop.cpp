/*
 * Detects Google Drive for desktop folders, first from the path and then by asking the disk, and
 * caches each answer; vietaScrittureDriveDesktop turns a yes into ErroreLuogo.
 */
#include "replication/places/drive_desktop.h"

#include <map>

#include "host/disco/comandi_disco.h"
#include "replication/places/su_disco.h"

namespace tovrin {

bool percorsoDriveDesktop(std::string_view percorso) noexcept {
    // Both separator styles are matched, so either spelling of the folder is caught without
    // touching the disk.
    return percorso.find("/Library/CloudStorage/GoogleDrive-") != std::string_view::npos ||
           percorso.find("\\Library\\CloudStorage\\GoogleDrive-") != std::string_view::npos;
}

QCoro::Task<bool> inCartellaDriveDesktop(std::string percorso) {
    // Lives on the application thread only, like every place.
    static std::map<std::string, bool> noti;
    // The cache is keyed by the exact string, so two spellings of one path are each asked
    // separately.
    if (auto it = noti.find(percorso); it != noti.end()) co_return bool(it->second);
    bool dentro = percorsoDriveDesktop(percorso);
    if (!dentro) {
        try {
            auto comando = [percorso] { return inCartellaGoogleDrive(percorso); };
            const auto esito = co_await suDisco(std::move(comando));
            // No answer from the disk, or a place error, counts as outside, and that answer is
            // cached for the life of the process like any other.
            dentro = esito.value_or(false);
        } catch (const ErroreLuogo&) {
            dentro = false;
        }
    }
    noti[percorso] = dentro;
    co_return dentro;
}

QCoro::Task<void> vietaScrittureDriveDesktop(std::string percorso) {
    const bool dentro = co_await inCartellaDriveDesktop(std::move(percorso));
    if (dentro) throw ErroreLuogo(std::string(kTestoDriveDesktop));
}

}  // namespace tovrin
