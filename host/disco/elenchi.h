#pragma once

#include <dirent.h>

#include <string>
#include <vector>

namespace tovrin {

// One entry of a folder, as the listing gives it.
struct VoceCartella {
    std::string nome;
    unsigned char tipo;  // DT_REG, DT_DIR, DT_LNK ...; DT_UNKNOWN when the file system says nothing
};

// The entries of a folder in directory order, without "." and "..". Answers the errno of a
// failure (0 on success).
int elencaCartella(const std::string& cartella, std::vector<VoceCartella>& voci);

// The entry's own type (links not followed) when the listing left it unknown; DT_UNKNOWN
// when it cannot be read.
unsigned char tipoDi(const std::string& cartella, const VoceCartella& voce);

}  // namespace tovrin
