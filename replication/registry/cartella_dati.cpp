/*
 * Works out the device's data folder from environment variables, creates folders along with their
 * parents, and reports failures as Errore. The environment is passed in as a lookup function, so
 * tests can supply their own. Throughout, an empty variable counts as unset. The folder is
 * TOVRIN_DATI when set; otherwise a per-platform folder under HOME, then TMPDIR, then /tmp.
 */
#include "replication/registry/cartella_dati.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>

#include "core/crypto/errore.h"

namespace tovrin {

namespace {

constexpr const char* kIdentificatore = "app.tovrin.desktop";

std::optional<std::string> nonVuota(const Ambiente& ambiente, const char* nome) {
    auto valore = ambiente(nome);
    // An empty value reads as unset, so TOVRIN_DATI="" falls through to the default folder.
    if (valore && valore->empty()) return std::nullopt;
    return valore;
}

std::string unisci(std::string cartella, std::string_view nome) {
    // Adds a slash only when one is missing: "/x/" and "/x" both give "/x/name".
    if (cartella.empty() || cartella.back() != '/') cartella += '/';
    cartella += nome;
    return cartella;
}

}  // namespace

std::string cartellaDatiDa(const Ambiente& ambiente, bool macos) {
    if (auto dati = nonVuota(ambiente, "TOVRIN_DATI")) return *dati;
    // Without HOME the temporary folder stands in, as for the host's socket.
    std::string casa =
        nonVuota(ambiente, "HOME").value_or(nonVuota(ambiente, "TMPDIR").value_or("/tmp"));
    if (macos) return unisci(unisci(casa, "Library/Application Support"), kIdentificatore);
    auto xdg = nonVuota(ambiente, "XDG_DATA_HOME");
    // A relative XDG_DATA_HOME is invalid and ignored.
    if (!xdg || xdg->front() != '/') xdg = unisci(casa, ".local/share");
    return unisci(*xdg, kIdentificatore);
}

std::string cartellaDati() {
    const Ambiente sistema = [](const char* nome) -> std::optional<std::string> {
        const char* valore = std::getenv(nome);
        if (valore == nullptr) return std::nullopt;
        return std::string(valore);
    };
#ifdef __APPLE__
    return cartellaDatiDa(sistema, true);
#else
    return cartellaDatiDa(sistema, false);
#endif
}

void creaCartella(const std::string& cartella) {
    // Walks each prefix that ends before a slash, searching from position 1 so the leading root
    // slash makes no empty step: "/a/b" tries "/a", then "/a/b", with npos taking the whole
    // string.
    for (std::size_t barra = cartella.find('/', 1);; barra = cartella.find('/', barra + 1)) {
        const std::string parte = cartella.substr(0, barra);
        // mkdir fails on a folder that already exists; that failure is accepted only if stat then
        // finds a directory there.
        if (!parte.empty() && mkdir(parte.c_str(), 0700) != 0) {
            const int errore = errno;
            struct stat st {};
            // An existing folder may answer EACCES instead of EEXIST in a parent we cannot write.
            if (stat(parte.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
                throw Errore("Creazione della cartella non riuscita (" + parte +
                             "): " + std::generic_category().message(errore));
            }
        }
        if (barra == std::string::npos) break;
    }
}

}  // namespace tovrin
