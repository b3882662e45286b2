#pragma once

#include <string_view>

namespace tovrin {

// Whether a disk path lies in a folder that a sync service keeps (Dropbox, OneDrive, Google
// Drive, iCloud, Nextcloud ...): a service that loses or deletes it takes the file along. Read
// from the path's components alone.
bool inCartellaSincronizzata(std::string_view percorso);

}  // namespace tovrin
