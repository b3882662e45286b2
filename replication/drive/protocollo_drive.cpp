/*
 * Turns Google Drive's text into values and back, with no I/O: it finds identifiers in pasted
 * text, quotes query values, maps statuses to user messages, builds multipart upload bodies,
 * encodes the busy signal and reads JSON answers. Every reader parses with comeJson, which yields
 * a discarded value instead of throwing, and pulls fields through testoIn. Malformed or mistyped
 * input therefore reads as absent fields, not as an error.
 */
#include "replication/drive/protocollo_drive.h"

#include <sodium.h>

#include <algorithm>
#include <cctype>

#include "core/logins/tempo.h"

namespace tovrin {

namespace {

using Json = nlohmann::json;

bool carattereId(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_' || c == '-';
}

// The identifier right after the first occurrence of `dopo`, when it is 10 characters or more.
std::optional<std::string> idDopo(std::string_view testo, std::string_view dopo) {
    // Tries every occurrence of the marker, not only the first. In "/file/d/short/view" the run
    // after the marker is "short", which at 5 characters is too short, so the next occurrence is
    // searched; with none left, nothing is returned. A run stops at the first character outside
    // letters, digits, '_' and '-'.
    for (std::size_t da = testo.find(dopo); da != std::string_view::npos;
         da = testo.find(dopo, da + 1)) {
        std::size_t fine = da + dopo.size();
        while (fine < testo.size() && carattereId(testo[fine]))
            ++fine;
        if (fine - (da + dopo.size()) >= 10)
            return std::string(testo.substr(da + dopo.size(), fine - da - dopo.size()));
    }
    return std::nullopt;
}

std::string_view senzaSpazi(std::string_view t) {
    const auto spazio = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
    while (!t.empty() && spazio(t.front()))
        t.remove_prefix(1);
    while (!t.empty() && spazio(t.back()))
        t.remove_suffix(1);
    return t;
}

bool contieneSenzaMaiuscole(std::string_view testo, std::string_view cosa) {
    const auto it =
        std::search(testo.begin(), testo.end(), cosa.begin(), cosa.end(), [](char a, char b) {
            return std::tolower(static_cast<unsigned char>(a)) ==
                   std::tolower(static_cast<unsigned char>(b));
        });
    return it != testo.end();
}

Json comeJson(std::string_view corpo) {
    return Json::parse(corpo.begin(), corpo.end(), nullptr, false);
}

std::optional<std::string> testoIn(const Json& j, const char* campo) {
    if (!j.is_object()) return std::nullopt;
    const auto it = j.find(campo);
    if (it == j.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

}  // namespace

std::optional<std::string> idDriveDaTesto(std::string_view testo) {
    // Markers are tried in this order, and the first with a long enough identifier wins.
    // "u?usp=a&id=1AmpIdentifier" has no "?id=", but "&id=" yields the 14 characters after it.
    for (const std::string_view prima : {"/folders/", "/file/d/", "?id=", "&id="}) {
        if (auto id = idDopo(testo, prima)) return id;
    }
    // When every marker fails, the whole text is trimmed of surrounding whitespace. It is accepted
    // only if it is 10 or more identifier characters, so "two words here" is rejected.
    const std::string_view tutto = senzaSpazi(testo);
    if (tutto.size() >= 10 && std::all_of(tutto.begin(), tutto.end(), carattereId))
        return std::string(tutto);
    return std::nullopt;
}

std::string linkDrive(std::string_view id, bool cartella) {
    return cartella ? "https://drive.google.com/drive/folders/" + std::string(id)
                    : "https://drive.google.com/file/d/" + std::string(id) + "/view";
}

std::string virgolettatoDrive(std::string_view valore) {
    std::string fuori;
    for (const char c : valore) {
        if (c == '\\' || c == '\'') fuori += '\\';
        fuori += c;
    }
    return fuori;
}

std::optional<std::string> erroreDaStato(int stato, std::string_view corpo) {
    if (stato >= 200 && stato < 300) return std::nullopt;
    // For 403 and 404 the body decides. Quota words come first, so a 403 naming
    // storageQuotaExceeded means a full Drive, not a refused permission. The rate check comes next
    // and never holds for 404. Then 404 reads as a missing folder and 403 as a denied permission.
    // Matching ignores case, so QUOTAEXCEEDED counts.
    if (stato == 403 || stato == 404) {
        if (contieneSenzaMaiuscole(corpo, "storageQuota") ||
            contieneSenzaMaiuscole(corpo, "quotaExceeded"))
            return "Spazio di Google Drive esaurito (quota).";
        if (limiteDiFrequenza(stato, corpo)) return kDriveTroppeRichieste;
        if (stato == 404)
            return "Cartella non trovata su Google Drive (non esiste o non è accessibile a "
                   "tovrin).";
        return "Permesso negato da Google Drive.";
    }
    if (stato == 401) return kAccessoDriveScaduto;
    if (stato == 429) return kDriveTroppeRichieste;
    // Any other status, such as 500, names the number and asks for a retry.
    return "Google Drive ha risposto " + std::to_string(stato) + ": riprova (rete).";
}

bool limiteDiFrequenza(int stato, std::string_view corpo) {
    if (stato == 429) return true;
    // Only a 403 whose body holds rateLimitExceeded is a slowdown. The case-insensitive substring
    // search also matches userRateLimitExceeded.
    if (stato != 403) return false;
    // Quota of storage is not a rate: it does not pass by waiting.
    if (contieneSenzaMaiuscole(corpo, "storageQuota")) return false;
    return contieneSenzaMaiuscole(corpo, "rateLimitExceeded");
}

Byte corpoMultipart(std::string_view confine, const nlohmann::json& metadati, const Byte& dati) {
    const std::string c(confine);
    const std::string testa =
        "--" + c + "\r\nContent-Type: application/json; charset=UTF-8\r\n\r\n" + metadati.dump() +
        "\r\n--" + c + "\r\nContent-Type: application/octet-stream\r\n\r\n";
    const std::string coda = "\r\n--" + c + "--";
    Byte fuori;
    fuori.reserve(testa.size() + dati.size() + coda.size());
    fuori.insert(fuori.end(), testa.begin(), testa.end());
    fuori.insert(fuori.end(), dati.begin(), dati.end());
    fuori.insert(fuori.end(), coda.begin(), coda.end());
    return fuori;
}

std::optional<SegnaleOccupato> leggiSegnale(std::string_view valore) {
    // Splits at the last '|', so a tag may itself contain '|'. The number must be 1 to 18 digits:
    // a sign is refused, so "ab|-5" fails, and 18 digits always fit in int64, so stoll cannot
    // overflow.
    const auto barra = valore.rfind('|');
    if (barra == std::string_view::npos) return std::nullopt;
    const std::string_view numero = valore.substr(barra + 1);
    if (numero.empty() || numero.size() > 18 ||
        !std::all_of(numero.begin(), numero.end(),
                     [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; }))
        return std::nullopt;
    return SegnaleOccupato{std::string(valore.substr(0, barra)), std::stoll(std::string(numero))};
}

std::string testoSegnale(const SegnaleOccupato& s) {
    return s.tag + "|" + std::to_string(s.scade);
}

std::string casualeBase36(std::size_t n) {
    static constexpr char kCifre[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    std::string fuori(n, '0');
    for (char& c : fuori)
        c = kCifre[randombytes_uniform(36)];
    return fuori;
}

MetadatiDrive leggiMetadati(std::string_view corpo) {
    const Json j = comeJson(corpo);
    MetadatiDrive m;
    m.md5 = testoIn(j, "md5Checksum");
    if (j.is_object()) {
        const auto p = j.find("appProperties");
        if (p != j.end() && p->is_object()) {
            for (const auto& [chiave, valore] : p->items()) {
                // Only string-valued properties are kept; a numeric one such as "n":3 is dropped.
                if (valore.is_string()) m.proprieta[chiave] = valore.get<std::string>();
            }
        }
    }
    return m;
}

std::vector<RevisioneDrive> leggiRevisioni(std::string_view corpo) {
    const Json j = comeJson(corpo);
    std::vector<RevisioneDrive> fuori;
    if (!j.is_object()) return fuori;
    const auto r = j.find("revisions");
    if (r == j.end() || !r->is_array()) return fuori;
    for (const auto& v : *r) {
        auto id = testoIn(v, "id");
        if (!id || id->empty()) continue;
        RevisioneDrive rev{std::move(*id), 0, testoIn(v, "md5Checksum")};
        // A missing, non-string or unparsable modifiedTime leaves quando at 0. An entry without a
        // non-empty id is skipped entirely.
        if (auto quando = testoIn(v, "modifiedTime")) rev.quando = msDaIso(*quando).value_or(0);
        fuori.push_back(std::move(rev));
    }
    return fuori;
}

PaginaDrive leggiPagina(std::string_view corpo) {
    const Json j = comeJson(corpo);
    PaginaDrive p;
    // testoIn already gives nothing for a non-object, so a body that is not JSON yields an empty
    // page with no token.
    p.prossima = testoIn(j, "nextPageToken");
    if (!j.is_object()) return p;
    const auto f = j.find("files");
    if (f == j.end() || !f->is_array()) return p;
    for (const auto& v : *f) {
        auto id = testoIn(v, "id");
        if (!id || id->empty()) continue;
        VoceDrive voce{std::move(*id), testoIn(v, "name").value_or(""),
                       testoIn(v, "mimeType").value_or(""), std::nullopt, std::nullopt};
        if (auto quando = testoIn(v, "modifiedTime")) voce.modificato = msDaIso(*quando);
        // Drive gives sizes as decimal text.
        if (auto d = testoIn(v, "size");
            d && !d->empty() && d->size() <= 18 && std::all_of(d->begin(), d->end(), [](char c) {
                return std::isdigit(static_cast<unsigned char>(c)) != 0;
            }))
            voce.dimensione = std::stoull(*d);
        p.voci.push_back(std::move(voce));
    }
    return p;
}

std::optional<std::string> leggiId(std::string_view corpo) {
    return testoIn(comeJson(corpo), "id");
}

}  // namespace tovrin
