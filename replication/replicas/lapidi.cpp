/*
 * Builds and checks the record a deleted Bunch leaves behind. creaLapide writes the fields, turns
 * them into one content string with contenutoLapide, and stores as "prova" that content's
 * fingerprint encrypted under the Bunch key, plus a signature over the prefixed content when a
 * signer is given. verificaLapide rebuilds the content from the record as received and repeats
 * both checks, and lapideDiAmministratore also requires the signing key to be in a list.
 * mettiDaParteLapidi copies tombstones found in single-file places into the Registro and a
 * LapidiViste map, and soloLapidi asks the Registro whether only such records remain.
 */
#include "replication/replicas/lapidi.h"

#include <algorithm>

#include "core/bunch/legami.h"
#include "core/crypto/cifratura.h"
#include "core/crypto/codifiche.h"
#include "core/crypto/coppie.h"
#include "core/crypto/impronte.h"
#include "core/crypto/json_canonico.h"
#include "replication/places/lapide.h"
#include "replication/places/luogo_file.h"

namespace tovrin {

namespace {

using Json = nlohmann::ordered_json;

// Prepended only for the signature, so the signed bytes always differ from the bare content whose
// fingerprint the proof carries.
constexpr std::string_view kPrefissoFirma = "tovrin-lapide-firma/1|";

// A missing member becomes null rather than being skipped, so every field keeps its position in
// the tuple.
Json membro(const Json& j, const char* nome) {
    auto it = j.find(nome);
    return it == j.end() ? Json(nullptr) : *it;
}

std::optional<std::string> testo(const Json& j, const char* nome) {
    auto it = j.find(nome);
    if (it == j.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

std::string testoFirmato(const std::string& contenuto) {
    return std::string(kPrefissoFirma) + contenuto;
}

}  // namespace

// Only these fields go into the content, so prova, firma and chiaveFirma can be added afterwards
// without changing it. The header is appended only when present, so removing or adding one changes
// the content.
std::string contenutoLapide(const Json& l) {
    Json tupla =
        Json::array({membro(l, "formato"), membro(l, "bunch"), membro(l, "etichetta"),
                     membro(l, "quando"), membro(l, "dispositivo"), membro(l, "nomeDispositivo")});
    if (auto t = l.find("testata"); t != l.end()) tupla.push_back(*t);
    return testoTupla(tupla);
}

Json creaLapide(VistaByte chiaveBunch, const CampiLapide& campi,
                const FirmatarioLapide* firmatario) {
    Json l = Json::object();
    l["formato"] = kFormatoLapide;
    l["bunch"] = campi.bunch;
    l["etichetta"] = campi.etichetta;
    l["quando"] = campi.quando;
    l["dispositivo"] = campi.dispositivo;
    l["nomeDispositivo"] = campi.nomeDispositivo;
    if (campi.testata) l["testata"] = *campi.testata;
    const std::string contenuto = contenutoLapide(l);
    const std::string impronta = improntaDi(testoInByte(contenuto));
    // The encryption is bound to the Bunch id. verificaLapide decrypts with the binding of the
    // record's own bunch, so a record whose bunch was changed fails, as does one checked with
    // another Bunch's key.
    l["prova"] = aBase64Url(cifra(chiaveBunch, testoInByte(impronta), legameLapide(campi.bunch)));
    if (firmatario) {
        l["firma"] = aBase64Url(firmatario->firma(testoInByte(testoFirmato(contenuto))));
        l["chiaveFirma"] = aBase64Url(firmatario->pubblica);
    }
    return l;
}

bool verificaLapide(VistaByte chiaveBunch, const Json& lapide,
                    std::optional<std::string_view> chiaveAttesa) noexcept {
    try {
        if (!lapide.is_object()) return false;
        const auto bunch = testo(lapide, "bunch");
        const auto prova = testo(lapide, "prova");
        if (!bunch || !prova) return false;
        const std::string contenuto = contenutoLapide(lapide);
        // A wrong key, a changed bunch or a malformed proof ends in false, either through the
        // comparison below or through an exception caught at the end.
        const BufferSicuro aperta = decifra(chiaveBunch, daBase64Url(*prova), legameLapide(*bunch));
        if (aperta.testo() != improntaDi(testoInByte(contenuto))) return false;
        // An unsigned record passes here even when chiaveAttesa is given. Only a record carrying
        // "firma" goes on to the key and signature checks.
        if (!lapide.contains("firma")) return true;
        const auto firma = testo(lapide, "firma");
        const auto chiave = testo(lapide, "chiaveFirma");
        if (!firma || !chiave) return false;
        if (chiaveAttesa && *chiave != *chiaveAttesa) return false;
        return verificaTesto(*chiave, testoFirmato(contenuto), *firma);
    } catch (...) {
        return false;
    }
}

// Unlike verificaLapide, an unsigned record is refused here. The key found in the list is passed
// on as the expected one, so the signature must verify under it.
bool lapideDiAmministratore(VistaByte chiaveBunch, const Json& lapide,
                            const std::vector<std::string>& amministratori) noexcept {
    try {
        if (!lapide.is_object()) return false;
        const auto chiave = testo(lapide, "chiaveFirma");
        if (!testo(lapide, "firma") || !chiave) return false;
        if (std::find(amministratori.begin(), amministratori.end(), *chiave) ==
            amministratori.end()) {
            return false;
        }
        return verificaLapide(chiaveBunch, lapide, *chiave);
    } catch (...) {
        return false;
    }
}

LapideRegistro lapidePerRegistro(const Json& lapide) {
    return {testo(lapide, "quando").value_or(""), testo(lapide, "nomeDispositivo").value_or(""),
            testo(lapide, "etichetta").value_or("")};
}

// A second record for the same Bunch and replica replaces the first.
void LapidiViste::ricorda(const std::string& idBunch, const std::string& idCopia, Json lapide) {
    lapidi_[{idBunch, idCopia}] = std::move(lapide);
}

std::optional<Json> LapidiViste::di(const std::string& idBunch, const std::string& idCopia) const {
    auto it = lapidi_.find({idBunch, idCopia});
    if (it == lapidi_.end()) return std::nullopt;
    return it->second;
}

std::vector<Json> LapidiViste::delBunch(const std::string& idBunch) const {
    std::vector<Json> r;
    for (const auto& [chiave, lapide] : lapidi_) {
        if (chiave.first == idBunch) r.push_back(lapide);
    }
    return r;
}

QCoro::Task<std::vector<std::string>> mettiDaParteLapidi(Registro& registro, std::string idBunch,
                                                         std::vector<CopiaAperta> aperte,
                                                         LapidiViste& viste) {
    std::vector<std::string> messe;
    for (const auto& aperta : aperte) {
        auto* contenitore = dynamic_cast<LuogoFile*>(aperta.luogo);
        if (!contenitore) continue;
        std::optional<Json> lapide;
        try {
            // A failed read leaves the replica to the alignment. The record read is not verified:
            // only its bunch member is compared below, and a missing one compares as nullopt and
            // is skipped.
            lapide = co_await contenitore->lapide(true);
        } catch (const std::exception&) {
            continue;
        }
        if (!lapide || testo(*lapide, "bunch") != idBunch) continue;
        registro.segnaLapide(idBunch, aperta.id, lapidePerRegistro(*lapide));
        viste.ricorda(idBunch, aperta.id, *lapide);
        messe.push_back(aperta.id);
    }
    co_return messe;
}

bool soloLapidi(const Registro& registro, std::string_view idBunch) {
    // Any active replica means false. Otherwise true needs a known entry with at least one record
    // carrying a tombstone, so an unknown Bunch gives false.
    if (!registro.copieAttive(idBunch).empty()) return false;
    const auto voce = registro.voce(idBunch);
    return voce && std::any_of(voce->copie.begin(), voce->copie.end(),
                               [](const CopiaRegistro& c) { return c.lapide.has_value(); });
}

}  // namespace tovrin
