/*
 * Diagnoses the family of replicas of one Bunch as seen from this device. statoFamiglia turns the
 * live sibling replicas and this device's registry records into a list of Rilievo findings, and
 * riassuntoFamiglia gives the device and bridge counts. Both build on famiglia, which collects
 * live siblings, the identities recorded here, every device seen, and the bridges, meaning
 * siblings seen by two or more devices. duplicati groups this device's records that share one
 * global identity. discoDi finds the disk that holds a local path by walking up folders until stat
 * reports another device; statoFamiglia receives such a lookup as a DiscoDi parameter. Times that
 * cannot be read are ignored.
 */
#include "replication/replicas/diagnosi_famiglia.h"

#include <sys/stat.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <map>
#include <set>

#include "core/crypto/spazi_js.h"
#include "core/logins/tempo.h"

namespace tovrin {

namespace {

constexpr std::int64_t kGiornoMs = 86'400'000;
constexpr std::int64_t kGiorniAssenza = 14;

// Only ASCII letters are folded, and the bytes of multibyte UTF-8 stay unchanged, which is enough
// for matching fixed ASCII names.
std::string minuscoleAscii(std::string_view s) {
    std::string r(s);
    for (char& c : r) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return r;
}

// Splits on both slash and backslash. Empty components are dropped, so "/a//b/" gives "a" and "b".
// The views point into percorso.
std::vector<std::string_view> componenti(std::string_view percorso) {
    std::vector<std::string_view> parti;
    std::size_t inizio = 0;
    for (std::size_t i = 0; i <= percorso.size(); ++i) {
        if (i == percorso.size() || percorso[i] == '/' || percorso[i] == '\\') {
            if (i > inizio) parti.push_back(percorso.substr(inizio, i - inizio));
            inizio = i + 1;
        }
    }
    return parti;
}

std::string senzaBarreFinali(std::string_view p) {
    // A lone "/" is kept, while "/a/b//" becomes "/a/b".
    while (p.size() > 1 && p.back() == '/')
        p.remove_suffix(1);
    return std::string(p);
}

// "/a/b" gives "/a", "/a" gives "/"; "/" has none.
std::optional<std::string> madreDi(std::string_view percorso) {
    const std::string p = senzaBarreFinali(percorso);
    if (p == "/") return std::nullopt;
    const auto barra = p.rfind('/');
    // A relative name without any slash has no parent.
    if (barra == std::string::npos) return std::nullopt;
    return barra == 0 ? std::string("/") : senzaBarreFinali(p.substr(0, barra));
}

std::optional<dev_t> dispositivoDi(const std::string& percorso) {
    struct stat st {};
    // Any stat failure, such as a missing file or a denied permission, gives no device.
    if (stat(percorso.c_str(), &st) != 0) return std::nullopt;
    return st.st_dev;
}

std::string minuscoleUnicode(std::string_view s) {
    std::string r;
    // Lowercases with the root locale, so the result does not depend on the user's locale.
    icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())))
        .toLower(icu::Locale::getRoot())
        .toUTF8String(r);
    return r;
}

// The file name two records of one Drive file share: the last component of the path (of the
// description for Drive), without a "Google Drive · " style prefix, trimmed, in lower case.
std::string nomeDiBase(const CopiaRegistro& c) {
    // For example, a Drive description "Google Drive · Famiglia" has a single component; removing
    // everything through "· " leaves "Famiglia", which becomes "famiglia".
    const std::string_view fonte = c.tipo == "drive" ? c.descrizione : c.rif;
    const auto parti = componenti(fonte);
    std::string_view nome = parti.empty() ? std::string_view() : parti.back();
    constexpr std::string_view kPunto = "· ";
    if (const auto p = nome.find(kPunto); p != std::string_view::npos)
        nome.remove_prefix(p + kPunto.size());
    return minuscoleUnicode(rifilaJs(nome));
}

bool nellaCartellaDrive(std::string_view percorso) {
    const auto parti = componenti(percorso);
    // Case-sensitive prefix match against any one component.
    return std::any_of(parti.begin(), parti.end(),
                       [](std::string_view p) { return p.starts_with("GoogleDrive-"); });
}

std::set<std::string> identitaQui(const std::vector<CopiaRegistro>& copie) {
    std::set<std::string> r;
    for (const auto& c : copie) {
        // Detached records and records without a global identity do not count as present here.
        if (!c.dissociata && c.idGlobale) r.insert(*c.idGlobale);
    }
    return r;
}

std::vector<const Sorella*> vive(const std::vector<Sorella>& sorelle) {
    std::vector<const Sorella*> r;
    for (const auto& s : sorelle) {
        if (!s.morta) r.push_back(&s);
    }
    return r;
}

std::set<std::string> dispositiviDi(const Sorella& s) {
    std::set<std::string> r;
    for (const auto& v : s.viste)
        r.insert(v.dispositivo);
    return r;
}

Rilievo rilievo(const char* genere) {
    Rilievo r;
    r.genere = genere;
    return r;
}

struct Famiglia {
    std::vector<const Sorella*> vive;
    std::set<std::string> qui;  // identities of this device's records
    std::set<std::string> dispositivi;
    std::vector<const Sorella*> ponti;
    std::size_t pontiQui = 0;
};

Famiglia famiglia(const std::vector<Sorella>& sorelle, const std::vector<CopiaRegistro>& copieQui,
                  std::string_view dispositivo) {
    Famiglia f;
    f.vive = vive(sorelle);
    f.qui = identitaQui(copieQui);
    // This device is counted even if no sibling lists it, so one other device seeing a replica
    // already makes two.
    f.dispositivi.insert(std::string(dispositivo));
    for (const Sorella* s : f.vive) {
        const auto suoi = dispositiviDi(*s);
        f.dispositivi.insert(suoi.begin(), suoi.end());
        // A bridge is a sibling seen by at least two devices. pontiQui counts the bridges whose
        // identity is recorded on this device.
        if (suoi.size() >= 2) {
            f.ponti.push_back(s);
            if (f.qui.contains(s->id)) ++f.pontiQui;
        }
    }
    return f;
}

}  // namespace

std::optional<std::string> discoDi(std::string_view percorso) {
    const auto parti = componenti(percorso);
    for (const auto parte : parti) {
        const std::string p = minuscoleAscii(parte);
        // Compared per component without regard to ASCII case, so "Dropbox" or "OneDrive" also
        // match and give no disk.
        if (p == "cloudstorage" || p == "dropbox" || p == "onedrive" || p == "google drive")
            return std::nullopt;
    }
    if (percorso.find("GoogleDrive-") != std::string_view::npos) return std::nullopt;
    // "/Volumes/USB/x" has the components Volumes, USB and x, and gives "/Volumes/USB".
    if (percorso.starts_with("/Volumes/") && parti.size() >= 2)
        return "/Volumes/" + std::string(parti[1]);
    if (percorso.size() >= 2 && percorso[1] == ':' &&
        ((percorso[0] >= 'a' && percorso[0] <= 'z') ||
         (percorso[0] >= 'A' && percorso[0] <= 'Z'))) {
        // Clearing bit 0x20 uppercases an ASCII letter, so "c:\x" gives "C:".
        const char lettera = static_cast<char>(percorso[0] & ~0x20);
        return std::string{lettera, ':'};
    }
    // Any other relative path has no known disk.
    if (!percorso.starts_with('/')) return std::nullopt;

    // The path, or the folder of a file that is gone; beyond that the disk is unknown.
    std::string qui = senzaBarreFinali(percorso);
    std::optional<dev_t> disco = dispositivoDi(qui);
    // Only one step up is tried, so a missing file inside a missing folder gives nothing.
    if (!disco) {
        auto madre = madreDi(qui);
        if (!madre) return std::nullopt;
        qui = *madre;
        disco = dispositivoDi(qui);
        if (!disco) return std::nullopt;
    }
    // Up to the mount point: the last folder on the same device.
    for (auto madre = madreDi(qui); madre && dispositivoDi(*madre) == disco; madre = madreDi(qui)) {
        // The climb stops at "/" because "/" has no parent, or at the last folder before a parent
        // on another device. For example "/mnt/usb/x" gives "/mnt/usb" when "/mnt" is on a
        // different device.
        qui = *madre;
    }
    return qui;
}

std::vector<Rilievo> statoFamiglia(const std::vector<Sorella>& sorelle,
                                   const std::vector<CopiaRegistro>& copieQui,
                                   std::string_view dispositivo,
                                   const std::vector<std::string>& nonQui, std::int64_t adessoMs,
                                   const DiscoDi& disco) {
    const Famiglia f = famiglia(sorelle, copieQui, dispositivo);
    std::vector<Rilievo> rilievi;
    // Only with two or more devices. "ponte-unico" is reported when the single bridge is recorded
    // here. "isola" is reported when no bridge is recorded here, which includes having no bridges
    // at all. When several bridges exist and one is recorded here, nothing is reported.
    if (f.dispositivi.size() >= 2) {
        if (f.pontiQui > 0 && f.ponti.size() == 1) {
            rilievi.push_back(rilievo("ponte-unico"));
            rilievi.back().ponte = f.ponti.front()->descrizione;
        } else if (f.pontiQui == 0) {
            rilievi.push_back(rilievo("isola"));
        }
    }

    // Other devices by their latest readable sight of any live replica.
    struct Ultima {
        std::int64_t ms;
        std::string nome;
    };
    std::vector<std::string> ordine;
    std::map<std::string, Ultima> ultime;
    for (const Sorella* s : f.vive) {
        for (const auto& v : s->viste) {
            if (v.dispositivo == dispositivo) continue;
            const auto ms = msDaIso(v.quando);
            if (!ms) continue;
            // try_emplace keeps the first sight of each device and lists the device in ordine, so
            // findings follow order of first appearance rather than map order. A later time
            // replaces the stored time and name; an equal time keeps the first name.
            auto [it, nuovo] = ultime.try_emplace(v.dispositivo, Ultima{*ms, v.nomeDispositivo});
            if (nuovo) {
                ordine.push_back(v.dispositivo);
            } else if (*ms > it->second.ms) {
                it->second = {*ms, v.nomeDispositivo};
            }
        }
    }
    for (const auto& d : ordine) {
        const Ultima& u = ultime[d];
        // Integer division truncates, so 14.9 days gives 14 and is reported, while 13.99 days
        // gives 13 and is not. Sightings later than adessoMs are skipped by the check below.
        const std::int64_t giorni = (adessoMs - u.ms) / kGiornoMs;
        if (adessoMs >= u.ms && giorni >= kGiorniAssenza) {
            rilievi.push_back(rilievo("dispositivo-assente"));
            rilievi.back().nome = u.nome;
            rilievi.back().giorni = giorni;
        }
    }

    std::vector<const CopiaRegistro*> mie;
    for (const auto& c : copieQui) {
        if (!c.dissociata) mie.push_back(&c);
    }
    // "stesso-disco" needs two or more attached records, each of type "disco" with a disk the
    // lookup can resolve, and all disks equal. Any other type or an unknown disk cancels the
    // finding.
    if (mie.size() >= 2) {
        std::optional<std::string> comune;
        bool stesso = true;
        for (const CopiaRegistro* c : mie) {
            const auto radice = c->tipo == "disco" ? disco(c->rif) : std::nullopt;
            if (!radice || (comune && *comune != *radice)) {
                stesso = false;
                break;
            }
            comune = radice;
        }
        if (stesso) {
            rilievi.push_back(rilievo("stesso-disco"));
            rilievi.back().disco = comune;
        }
    }

    std::size_t daCollegare = 0;
    for (const Sorella* s : f.vive) {
        // A live sibling counts when it is neither recorded on this device nor listed in nonQui.
        if (!f.qui.contains(s->id) &&
            std::find(nonQui.begin(), nonQui.end(), s->id) == nonQui.end()) {
            ++daCollegare;
        }
    }
    if (daCollegare > 0) {
        rilievi.push_back(rilievo("da-collegare"));
        rilievi.back().quante = daCollegare;
    }
    return rilievi;
}

RiassuntoFamiglia riassuntoFamiglia(const std::vector<Sorella>& sorelle,
                                    const std::vector<CopiaRegistro>& copieQui,
                                    std::string_view dispositivo) {
    const Famiglia f = famiglia(sorelle, copieQui, dispositivo);
    // Built from the same famiglia data that statoFamiglia checks.
    return {f.dispositivi.size(), f.ponti.size(), f.pontiQui};
}

std::vector<Duplicato> duplicati(const std::vector<CopiaRegistro>& copieQui) {
    std::vector<Duplicato> gruppi;
    for (const auto& c : copieQui) {
        // Detached records and records without a global identity are ignored.
        if (c.dissociata || !c.idGlobale) continue;
        auto it = std::find_if(gruppi.begin(), gruppi.end(),
                               [&](const Duplicato& d) { return d.idGlobale == *c.idGlobale; });
        if (it == gruppi.end()) {
            // Groups keep the order of their first record.
            gruppi.push_back({*c.idGlobale, {}, ""});
            it = gruppi.end() - 1;
        }
        it->repliche.push_back(c);
    }
    // Groups with a single record are not duplicates.
    std::erase_if(gruppi, [](const Duplicato& d) { return d.repliche.size() < 2; });
    for (auto& d : gruppi) {
        d.genere = "copiata";
        // Only pairs are examined. Groups of three or more stay "copiata".
        if (d.repliche.size() != 2) continue;
        const CopiaRegistro& a = d.repliche[0];
        const CopiaRegistro& b = d.repliche[1];
        // When both records are Drive records, locale is null and the pair stays "copiata".
        const CopiaRegistro* drive = a.tipo == "drive" ? &a : b.tipo == "drive" ? &b : nullptr;
        const CopiaRegistro* locale = a.tipo == "disco" ? &a : b.tipo == "disco" ? &b : nullptr;
        // A Drive record and a disk record inside a GoogleDrive- folder with the same base name
        // are marked "stessa-via".
        if (drive && locale && nellaCartellaDrive(locale->rif) &&
            nomeDiBase(*drive) == nomeDiBase(*locale)) {
            d.genere = "stessa-via";
        }
    }
    return gruppi;
}

std::optional<std::int64_t> giorniDa(std::optional<std::string_view> quando,
                                     std::int64_t adessoMs) {
    if (!quando) return std::nullopt;
    const auto ms = msDaIso(*quando);
    if (!ms) return std::nullopt;
    // Times in the future give 0 days instead of a negative count, and partial days are truncated.
    return std::max<std::int64_t>(0, (adessoMs - *ms) / kGiornoMs);
}

}  // namespace tovrin
