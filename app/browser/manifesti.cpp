/*
 * Finds where each known browser keeps its per-user native-messaging manifests, writes there a
 * JSON manifest naming this program and the allowed extension, and later removes those manifests
 * or checks which of them point at a given path. browserNoti builds the table from an environment
 * lookup. collegaBrowser writes only where the browser's user folder already exists, and
 * browserCollegati compares each manifest's "path" with the program path, which percorsoProgramma
 * reads from /proc/self/exe.
 */
#include "app/browser/manifesti.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <system_error>

#include "core/crypto/errore.h"

namespace tovrin {

namespace fs = std::filesystem;
using ojson = nlohmann::ordered_json;

namespace {

constexpr char kFileManifesto[] = "app.tovrin.json";
constexpr char kDescrizione[] = "tovrin — gestore dei login";

// An unset variable and an empty one are both treated as absent.
std::optional<std::string> nonVuota(const Ambiente& ambiente, const char* nome) {
    std::optional<std::string> v = ambiente(nome);
    if (v && v->empty()) return std::nullopt;
    return v;
}

// Same file, compared as text or component by component.
bool stessoPercorso(const std::string& a, const std::string& b) {
    // Equal text matches at once. Otherwise "/opt/a/../a/x" equals "/opt/a/x" after lexical
    // normalisation, and equivalent catches two paths to the same file; its errors, such as a
    // missing file, count as not the same.
    if (a == b) return true;
    std::error_code e;
    return fs::path(a).lexically_normal() == fs::path(b).lexically_normal() ||
           fs::equivalent(a, b, e);
}

}  // namespace

std::vector<BrowserNoto> browserNoti(const Ambiente& ambiente) {
    const std::string casa = nonVuota(ambiente, "HOME").value_or("");
    std::string configurazione = nonVuota(ambiente, "XDG_CONFIG_HOME").value_or("");
    // A relative or missing XDG_CONFIG_HOME falls back to $HOME/.config.
    if (!configurazione.starts_with('/')) configurazione = casa + "/.config";
    std::vector<BrowserNoto> noti;
    for (const auto& [nome, cartella] :
         {std::pair{"Chrome", "google-chrome"}, std::pair{"Chromium", "chromium"},
          std::pair{"Edge", "microsoft-edge"}, std::pair{"Brave", "BraveSoftware/Brave-Browser"}}) {
        const std::string utente = configurazione + "/" + cartella;
        noti.push_back({nome, utente, utente + "/NativeMessagingHosts", false});
    }
    noti.push_back(
        {"Firefox", casa + "/.mozilla", casa + "/.mozilla/native-messaging-hosts", true});
    // Without HOME the entry flagged firefox is left out, while the others still use the
    // configuration folder.
    if (casa.empty()) std::erase_if(noti, [](const BrowserNoto& b) { return b.firefox; });
    return noti;
}

std::vector<BrowserNoto> browserNoti() {
    return browserNoti([](const char* nome) -> std::optional<std::string> {
        const char* v = std::getenv(nome);
        return v ? std::optional<std::string>(v) : std::nullopt;
    });
}

std::string manifesto(const BrowserNoto& browser, const std::string& programma) {
    ojson m;
    if (browser.firefox) {
        m["name"] = kNomeHost;
        m["description"] = kDescrizione;
        m["path"] = programma;
        m["type"] = "stdio";
        m["allowed_extensions"] = {TOVRIN_ID_GECKO};
    } else {
        m["allowed_origins"] = {std::string("chrome-extension://") + TOVRIN_ID_ESTENSIONE + "/"};
        m["description"] = kDescrizione;
        m["name"] = kNomeHost;
        m["path"] = programma;
        m["type"] = "stdio";
    }
    // Two-space indentation, with a final newline.
    return m.dump(2) + "\n";
}

std::vector<std::string> collegaBrowser(const std::vector<BrowserNoto>& browser,
                                        const std::string& programma) {
    std::vector<std::string> scritti;
    for (const BrowserNoto& b : browser) {
        std::error_code e;
        // A browser whose user folder is missing is skipped; the error_code overload keeps
        // is_directory from throwing.
        if (!fs::is_directory(b.cartellaUtente, e)) continue;
        const std::string percorso = b.cartellaManifesti + "/" + kFileManifesto;
        fs::create_directories(b.cartellaManifesti, e);
        // For example, a file standing where the manifests' folder should be makes
        // create_directories fail, and the error names the browser first.
        if (e) throw Errore(b.nome + ": " + e.message());
        std::ofstream file(percorso, std::ios::binary | std::ios::trunc);
        file << manifesto(b, programma);
        // Closing before testing the stream makes a failed final flush count as a failed write.
        file.close();
        if (!file) throw Errore(b.nome + ": non riesco a scrivere " + percorso);
        scritti.push_back(b.nome);
    }
    return scritti;
}

void scollegaBrowser(const std::vector<BrowserNoto>& browser) {
    for (const BrowserNoto& b : browser) {
        std::error_code e;
        // Missing files and other errors are ignored; the error_code overload keeps remove from
        // throwing.
        fs::remove(b.cartellaManifesti + "/" + kFileManifesto, e);
    }
}

std::vector<std::string> browserCollegati(const std::vector<BrowserNoto>& browser,
                                          const std::string& programma) {
    std::vector<std::string> collegati;
    // An empty path, which percorsoProgramma gives when the path cannot be known, matches no
    // manifest.
    if (programma.empty()) return collegati;
    for (const BrowserNoto& b : browser) {
        std::ifstream file(b.cartellaManifesti + "/" + kFileManifesto, std::ios::binary);
        if (!file) continue;
        // A manifest that cannot be parsed, is not an object or has no string path is skipped
        // rather than raising.
        const ojson m = ojson::parse(file, nullptr, false);
        if (!m.is_object() || !m.contains("path") || !m["path"].is_string()) continue;
        if (stessoPercorso(m["path"].get<std::string>(), programma)) collegati.push_back(b.nome);
    }
    return collegati;
}

std::string percorsoProgramma() {
    std::error_code e;
    // On Linux the link /proc/self/exe names the running executable; any error yields an empty
    // string.
    const fs::path p = fs::read_symlink("/proc/self/exe", e);
    return e ? std::string() : p.string();
}

}  // namespace tovrin
