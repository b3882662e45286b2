/*
 * Builds, signs, verifies, parses and encrypts segment texts, which are JSON objects holding a
 * version, a device and a list of operations. testoSegmento writes the canonical text and, when
 * given a signer, appends a signature over a prefix from the bunch id and hlc followed by the
 * unsigned text. verificaFirmaSegmento undoes this by cutting the trailing firma field off and
 * checking what remains. leggiSegmento streams raw text through simdjson on-demand, and
 * leggiSegmentoDaValore reads an already parsed value; both give a ContenutoSegmento whose ops
 * hold nullopt for each malformed operation. cifraSegmento encrypts the text bound to the same
 * bunch id and hlc and names the block from the hlc and the ciphertext digest.
 */
#include "core/bunch/segmento.h"

#include "core/bunch/legami.h"
#include "core/bunch/lettura_json.h"
#include "core/bunch/nomi_blocchi.h"
#include "core/crypto/cifratura.h"
#include "core/crypto/codifiche.h"
#include "core/crypto/coppie.h"
#include "core/crypto/impronte.h"
#include "core/crypto/json_canonico.h"

namespace tovrin {

using Json = nlohmann::ordered_json;

namespace {

// A signed text always ends with this marker, the signature and a closing quote and brace, so the
// verifier looks for it from the end.
constexpr std::string_view kSeparatoreFirma = ",\"firma\":\"";

}  // namespace

std::string testoSegmento(std::string_view dispositivo, const std::vector<Operazione>& ops,
                          const Firmatario* firmatario, std::string_view idBunch,
                          std::string_view hlc) {
    Json s = Json::object();
    s["v"] = 1;
    s["dispositivo"] = dispositivo;
    Json elenco = Json::array();
    for (const auto& op : ops)
        elenco.push_back(operazioneInJson(op));
    s["ops"] = std::move(elenco);
    // Unsigned segments carry no autore, chiave, fv or firma fields.
    if (firmatario == nullptr) return testoTupla(s);

    s["autore"] = firmatario->autore;
    s["chiave"] = firmatario->chiavePubblica;
    s["fv"] = 1;
    std::string testo = testoTupla(s);
    // The signed bytes are the idBunch/hlc prefix followed by the text without firma, so the
    // signature checks only against the same idBunch and hlc.
    const std::string firma =
        firmaTesto(firmatario->chiavePrivata, prefissoFirmaSegmento(idBunch, hlc) + testo);
    // The same text JSON gives for the object with firma added as its last field.
    testo.pop_back();
    // pop_back dropped the closing brace, so a text ending in "fv":1} becomes one ending in
    // "fv":1,"firma":"<signature>"}.
    testo += kSeparatoreFirma;
    testo += firma;
    testo += "\"}";
    return testo;
}

std::optional<std::string> verificaFirmaSegmento(std::string_view testo,
                                                 const std::optional<std::string>& chiave,
                                                 std::string_view firma, std::string_view idBunch,
                                                 std::string_view hlc) {
    // The key that verified is returned, so callers learn which key signed; with no key there is
    // nothing to check against.
    if (!chiave) return std::nullopt;
    // rfind takes the last marker, and the tail after it must be exactly the marker, the given
    // signature and the closing quote and brace.
    const auto dove = testo.rfind(kSeparatoreFirma);
    if (dove == std::string_view::npos) return std::nullopt;
    const std::string_view coda = testo.substr(dove);
    // With the 10-character marker and an 88-character signature, the tail must be exactly 100
    // characters long.
    if (coda.size() != kSeparatoreFirma.size() + firma.size() + 2 ||
        coda.substr(kSeparatoreFirma.size(), firma.size()) != firma || !coda.ends_with("\"}")) {
        return std::nullopt;
    }
    // Rebuilds the bytes testoSegmento signed: the prefix, the text before the marker and the
    // brace that pop_back removed there.
    std::string firmato = prefissoFirmaSegmento(idBunch, hlc);
    firmato.append(testo.substr(0, dove));
    firmato.push_back('}');
    if (!verificaTesto(*chiave, firmato, firma)) return std::nullopt;
    return chiave;
}

// Both chiave and firma must be present as strings in the parsed segment, otherwise no signature
// is checked.
std::optional<std::string> verificaFirmaSegmento(std::string_view testo, const Json& segmento,
                                                 std::string_view idBunch, std::string_view hlc) {
    const auto chiave = segmento.find("chiave");
    const auto firma = segmento.find("firma");
    if (chiave == segmento.end() || !chiave->is_string() || firma == segmento.end() ||
        !firma->is_string()) {
        return std::nullopt;
    }
    return verificaFirmaSegmento(testo, chiave->get<std::string>(),
                                 firma->get_ref<const std::string&>(), idBunch, hlc);
}

namespace {

namespace od = simdjson::ondemand;

// A field read as it comes; a repeated key replaces what came before.
struct Campo {
    // assente stays until the key appears; nullo tells an explicit null apart, which base accepts.
    enum class Tipo { assente, nullo, testo, altro } tipo = Tipo::assente;
    std::string testo;

    // Non-string values are skipped so the on-demand reader moves past them, and the text is
    // cleared so a repeated key of another type leaves no stale string.
    void leggi(od::value v) {
        const od::json_type t = v.type().value();
        if (t == od::json_type::string) {
            tipo = Tipo::testo;
            testo = std::string(testoJson(v));
            return;
        }
        saltaJson(v);
        tipo = t == od::json_type::null ? Tipo::nullo : Tipo::altro;
        testo.clear();
    }
    bool eTesto() const { return tipo == Tipo::testo; }
};

std::optional<Operazione> leggiOperazioneDa(od::value valore) {
    // A non-object is skipped rather than left unread so iteration over the enclosing ops array
    // can go on.
    if (valore.type().value() != od::json_type::object) {
        saltaJson(valore);
        return std::nullopt;
    }
    Campo id, rec, hlc, base, tipo, chiave, testata, corpo;
    enum class Unisce { assente, testi, altro } unisce = Unisce::assente;
    std::vector<std::string> uniti;
    Json buste, acl;
    for (auto r : valore.get_object()) {
        auto [k, v] = campoJson(r);
        Campo* campo = k == "id"        ? &id
                       : k == "rec"     ? &rec
                       : k == "hlc"     ? &hlc
                       : k == "base"    ? &base
                       : k == "tipo"    ? &tipo
                       : k == "chiave"  ? &chiave
                       : k == "testata" ? &testata
                       : k == "corpo"   ? &corpo
                                        : nullptr;
        if (campo != nullptr) {
            campo->leggi(v);
        } else if (k == "unisce") {
            // A repeated unisce restarts the list; one non-string element, or a non-array value,
            // makes the whole operation invalid, while a missing key leaves the list empty.
            uniti.clear();
            if (v.type().value() != od::json_type::array) {
                saltaJson(v);
                unisce = Unisce::altro;
                continue;
            }
            unisce = Unisce::testi;
            for (auto e : v.get_array()) {
                Campo u;
                u.leggi(e.value());
                if (!u.eTesto()) unisce = Unisce::altro;
                uniti.push_back(std::move(u.testo));
            }
        } else if (k == "buste") {
            // buste and acl keep any JSON type and stay null when absent.
            buste = valoreJson(v);
        } else if (k == "acl") {
            acl = valoreJson(v);
        } else {
            saltaJson(v);
        }
    }
    const bool scrivi = tipo.eTesto() && tipo.testo == "scrivi";
    const bool elimina = tipo.eTesto() && tipo.testo == "elimina";
    // base must be present as null or a string, since an absent base fails; tipo must be scrivi or
    // elimina, and only scrivi also needs string testata and corpo.
    if (!id.eTesto() || !rec.eTesto() || !hlc.eTesto() || !hlcValido(hlc.testo) ||
        !(base.tipo == Campo::Tipo::nullo || base.eTesto()) || !(scrivi || elimina) ||
        !chiave.eTesto() || (scrivi && (!testata.eTesto() || !corpo.eTesto())) ||
        unisce == Unisce::altro) {
        return std::nullopt;
    }
    Operazione op;
    op.id = std::move(id.testo);
    op.rec = std::move(rec.testo);
    op.hlc = std::move(hlc.testo);
    // A null base leaves op.base at its default.
    if (base.eTesto()) op.base = std::move(base.testo);
    op.unisce = std::move(uniti);
    op.elimina = elimina;
    op.chiave = std::move(chiave.testo);
    if (scrivi) {
        op.testata = std::move(testata.testo);
        op.corpo = std::move(corpo.testo);
    }
    op.buste = std::move(buste);
    op.acl = std::move(acl);
    return op;
}

bool numeroUno(const Json& v) {
    // Any number equal to one passes, so 1, 1.0 and 1e0 all count.
    return v.is_number() && v.get<double>() == 1;
}

}  // namespace

ContenutoSegmento leggiSegmento(std::string_view testo, std::size_t capacita) {
    LetturaJson lettura(testo, capacita);
    od::document& d = lettura.documento();
    return conErroreJson([&] {
        ContenutoSegmento s;
        // A non-object document is consumed so fine() still runs, and the default
        // ContenutoSegmento comes back.
        if (d.type().value() != od::json_type::object) {
            saltaJson(lettura);
            lettura.fine();
            return s;
        }
        bool versione = false;
        bool conOps = false;
        bool fv = false;
        Campo chiave, firma;
        for (auto r : d.get_object()) {
            auto [k, v] = campoJson(r);
            if (k == "v") {
                versione = numeroUno(valoreJson(v));
            } else if (k == "fv") {
                fv = numeroUno(valoreJson(v));
            } else if (k == "chiave") {
                chiave.leggi(v);
            } else if (k == "firma") {
                firma.leggi(v);
            } else if (k == "ops") {
                // A repeated ops key replaces the operations read earlier.
                s.ops.clear();
                conOps = v.type().value() == od::json_type::array;
                if (!conOps) {
                    saltaJson(v);
                    continue;
                }
                for (auto e : v.get_array())
                    s.ops.push_back(leggiOperazioneDa(e.value()));
            } else {
                saltaJson(v);
            }
        }
        lettura.fine();
        // valido needs v equal to one and an ops array; firmato needs fv equal to one and a string
        // firma. firma text stays empty when firma is absent or not a string.
        s.valido = versione && conOps;
        s.firmato = fv && firma.eTesto();
        if (chiave.eTesto()) s.chiave = std::move(chiave.testo);
        s.firma = std::move(firma.testo);
        return s;
    });
}

// Applies the same rules as leggiSegmento to a parsed value, taken by value so each valid
// operation can be moved into leggiOperazione.
ContenutoSegmento leggiSegmentoDaValore(Json valore) {
    ContenutoSegmento s;
    if (!valore.is_object()) return s;
    const auto campo = [&](const char* nome) -> Json* {
        const auto it = valore.find(nome);
        return it == valore.end() ? nullptr : &*it;
    };
    Json* ops = campo("ops");
    if (ops != nullptr && ops->is_array()) {
        for (auto& op : *ops) {
            if (operazioneValida(op)) {
                s.ops.push_back(leggiOperazione(std::move(op)));
            } else {
                s.ops.push_back(std::nullopt);
            }
        }
    }
    const Json* v = campo("v");
    const Json* fv = campo("fv");
    const Json* firma = campo("firma");
    const Json* chiave = campo("chiave");
    s.valido = v != nullptr && numeroUno(*v) && ops != nullptr && ops->is_array();
    s.firmato = fv != nullptr && numeroUno(*fv) && firma != nullptr && firma->is_string();
    if (chiave != nullptr && chiave->is_string()) s.chiave = chiave->get<std::string>();
    if (firma != nullptr && firma->is_string()) s.firma = firma->get<std::string>();
    return s;
}

BloccoNominato cifraSegmento(VistaByte chiave, std::string_view idBunch, std::string_view hlc,
                             std::string_view testo) {
    // The ciphertext is bound to legameSegmento of idBunch and hlc, and the name joins the hlc
    // with the digest of the encrypted bytes.
    Byte dati = cifra(chiave, testoInByte(testo), legameSegmento(idBunch, hlc));
    std::string nome = percorsoBlocco(blocchi::kSegmenti, nomeSegmento(hlc, improntaDi(dati)));
    return {std::move(nome), std::move(dati)};
}

}  // namespace tovrin
