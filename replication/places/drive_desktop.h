#pragma once

#include <qcoro/qcorotask.h>

#include <string>
#include <string_view>

namespace tovrin {

inline constexpr std::string_view kTestoDriveDesktop =
    "Questa replica è nella cartella di Google Drive per il desktop: tovrin non ci scrive mai, "
    "perché quando due computer scrivono insieme Google tiene solo l'ultima versione. Usa «Passa "
    "a Drive online…».";

// Whether a disk path lies in a Google Drive for desktop folder, where two computers writing at
// once lose all but one version: by its path, else by asking the disk (a failure counts as no).
// Each path's answer is kept for the life of the process.
QCoro::Task<bool> inCartellaDriveDesktop(std::string percorso);
// The quick test on the path alone.
bool percorsoDriveDesktop(std::string_view percorso) noexcept;
// Refuses a write into such a folder with ErroreLuogo.
QCoro::Task<void> vietaScrittureDriveDesktop(std::string percorso);

}  // namespace tovrin
