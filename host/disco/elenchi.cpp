/*
 * Lists a folder's entries with their dirent types, and resolves an unknown type with lstat, so a
 * link reports as a link and not as its target.
 */
#include "host/disco/elenchi.h"

#include <sys/stat.h>

#include <cerrno>
#include <memory>

#include "host/disco/percorsi.h"

namespace tovrin {

// Returns 0 after a full read, or the errno of opendir or readdir; entries read before a failure
// stay in voci. errno is cleared before each readdir because a null result means both end and
// error.
int elencaCartella(const std::string& cartella, std::vector<VoceCartella>& voci) {
    struct Chiudi {
        void operator()(DIR* d) const noexcept { closedir(d); }
    };
    const std::unique_ptr<DIR, Chiudi> d(opendir(cartella.c_str()));
    if (!d) return errno;
    for (;;) {
        errno = 0;
        const dirent* voce = readdir(d.get());
        if (!voce) return errno;
        const std::string_view nome(voce->d_name);
        if (nome == "." || nome == "..") continue;
        voci.push_back({std::string(nome), voce->d_type});
    }
}

unsigned char tipoDi(const std::string& cartella, const VoceCartella& voce) {
    // Some file systems report DT_UNKNOWN. An lstat failure also yields DT_UNKNOWN.
    if (voce.tipo != DT_UNKNOWN) return voce.tipo;
    struct stat st {};
    if (lstat(unisci(cartella, voce.nome).c_str(), &st) != 0) return DT_UNKNOWN;
    if (S_ISREG(st.st_mode)) return DT_REG;
    if (S_ISDIR(st.st_mode)) return DT_DIR;
    if (S_ISLNK(st.st_mode)) return DT_LNK;
    if (S_ISFIFO(st.st_mode)) return DT_FIFO;
    if (S_ISSOCK(st.st_mode)) return DT_SOCK;
    if (S_ISCHR(st.st_mode)) return DT_CHR;
    if (S_ISBLK(st.st_mode)) return DT_BLK;
    return DT_UNKNOWN;
}

}  // namespace tovrin
