/*
 * Works out where the relay's socket lives from environment variables read through an Ambiente
 * callback, and checks that folder before a server listens in it. cartellaPonteDa picks the
 * folder, percorsoSocketDa adds the socket name, percorsoSocket reads the real process
 * environment, and preparaCartellaPonte and entraInIndirizzo vet the folder and the path length.
 */
#include "host/ponte_browser/percorso_ponte.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace tovrin {

namespace {

constexpr char kSottocartella[] = "app.tovrin.desktop";
constexpr char kCartellaDati[] = "ponte";
#ifdef __APPLE__
constexpr bool kMacos = true;
#else
constexpr bool kMacos = false;
#endif

// A variable that is set but empty counts as unset, so an empty HOME or TOVRIN_DATI is treated as
// missing.
std::optional<std::string> variabile(const Ambiente& ambiente, const char* nome) {
    std::optional<std::string> v = ambiente(nome);
    if (v && v->empty()) return std::nullopt;
    return v;
}

}  // namespace

std::optional<std::string> cartellaPonteDa(const Ambiente& ambiente) {
    if (!variabile(ambiente, "TOVRIN_DATI")) {
        // A runtime folder is the user's alone by definition; a relative one is not trusted.
        const auto runtime = variabile(ambiente, "XDG_RUNTIME_DIR");
        if (runtime && runtime->starts_with('/')) return *runtime + "/" + kSottocartella;
        // Without a home the data folder would fall back to a shared temporary folder.
        if (!variabile(ambiente, "HOME")) return std::nullopt;
    }
    // Reached with TOVRIN_DATI set, or with a HOME but no absolute runtime folder; for HOME=/h the
    // tests expect /h/.local/share/app.tovrin.desktop/ponte.
    return cartellaDatiDa(ambiente, kMacos) + "/" + kCartellaDati;
}

std::optional<std::string> percorsoSocketDa(const Ambiente& ambiente) {
    const std::optional<std::string> cartella = cartellaPonteDa(ambiente);
    if (!cartella) return std::nullopt;
    return *cartella + "/" + kNomeSocket;
}

std::optional<std::string> percorsoSocket() {
    return percorsoSocketDa([](const char* nome) -> std::optional<std::string> {
        const char* v = std::getenv(nome);
        return v ? std::optional<std::string>(v) : std::nullopt;
    });
}

std::optional<std::string> preparaCartellaPonte(const std::string& cartella) {
    try {
        creaCartella(cartella);
    } catch (const std::exception& e) {
        return e.what();
    }
    struct stat s {};
    // lstat, not stat, so a symbolic link at the folder's name fails the directory check instead
    // of being followed.
    if (::lstat(cartella.c_str(), &s) != 0) return std::strerror(errno);
    if (!S_ISDIR(s.st_mode)) return "non è una cartella: " + cartella;
    if (s.st_uid != ::geteuid()) return "la cartella è di un altro utente: " + cartella;
    // Only the group and other bits are tested: a 0755 folder is tightened to 0700, while 0700
    // never calls chmod.
    if ((s.st_mode & 077) != 0 && ::chmod(cartella.c_str(), 0700) != 0) return std::strerror(errno);
    return std::nullopt;
}

bool entraInIndirizzo(const std::string& percorso) {
    // Strictly less than sun_path's size, so the terminating zero copied with the path still fits.
    return !percorso.empty() && percorso.size() < sizeof(sockaddr_un{}.sun_path);
}

}  // namespace tovrin
