#include "core/bunch/segmento.h"

#include "core/bunch/legami.h"
#include "core/bunch/nomi_blocchi.h"
#include "core/crypto/cifratura.h"
#include "core/crypto/codifiche.h"
#include "core/crypto/coppie.h"
#include "core/crypto/impronte.h"
#include "core/crypto/json_canonico.h"

namespace tovrin {

using Json = nlohmann::ordered_json;

namespace {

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
    if (firmatario == nullptr) return testoTupla(s);

    s["autore"] = firmatario->autore;
    s["chiave"] = firmatario->chiavePubblica;
    s["fv"] = 1;
    std::string testo = testoTupla(s);
    const std::string firma =
        firmaTesto(firmatario->chiavePrivata, prefissoFirmaSegmento(idBunch, hlc) + testo);
    // The same text JSON gives for the object with firma added as its last field.
    testo.pop_back();
    testo += kSeparatoreFirma;
    testo += firma;
    testo += "\"}";
    return testo;
}

std::optional<std::string> verificaFirmaSegmento(std::string_view testo, const Json& segmento,
                                                 std::string_view idBunch, std::string_view hlc) {
    const auto chiave = segmento.find("chiave");
    const auto firma = segmento.find("firma");
    if (chiave == segmento.end() || !chiave->is_string() || firma == segmento.end() ||
        !firma->is_string()) {
        return std::nullopt;
    }
    const auto& firmaB64 = firma->get_ref<const std::string&>();
    const auto dove = testo.rfind(kSeparatoreFirma);
    if (dove == std::string_view::npos) return std::nullopt;
    const std::string_view coda = testo.substr(dove);
    if (coda.size() != kSeparatoreFirma.size() + firmaB64.size() + 2 ||
        coda.substr(kSeparatoreFirma.size(), firmaB64.size()) != firmaB64 ||
        !coda.ends_with("\"}")) {
        return std::nullopt;
    }
    std::string firmato = prefissoFirmaSegmento(idBunch, hlc);
    firmato.append(testo.substr(0, dove));
    firmato.push_back('}');
    const auto& pubblica = chiave->get_ref<const std::string&>();
    if (!verificaTesto(pubblica, firmato, firmaB64)) return std::nullopt;
    return pubblica;
}

BloccoNominato cifraSegmento(VistaByte chiave, std::string_view idBunch, std::string_view hlc,
                             std::string_view testo) {
    Byte dati = cifra(chiave, testoInByte(testo), legameSegmento(idBunch, hlc));
    std::string nome = percorsoBlocco(blocchi::kSegmenti, nomeSegmento(hlc, improntaDi(dati)));
    return {std::move(nome), std::move(dati)};
}

}  // namespace tovrin
