/*
 * Builds each kind of register entry. The fields go into an ordered JSON object in their stored
 * order, with any lists normalised by elenco. Then the tuple for that kind, built by tuple:: from
 * the finished fields, is signed with the signer's private key and stored in the signature field.
 * That field is added last, so it is not part of what it signs. Each builder returns the value
 * with its map key, whose prefix tells the kind and whose time part is the caller's t.
 */
#include "core/utenti/registro.h"

#include <algorithm>

#include "core/crypto/codifiche.h"
#include "core/crypto/coppie.h"
#include "core/crypto/impronte.h"
#include "core/crypto/json_canonico.h"
#include "core/crypto/spazi_js.h"
#include "core/utenti/campi_json.h"
#include "core/utenti/tuple.h"

namespace tovrin {

namespace {

using Json = nlohmann::ordered_json;

// Strips the folder before sorting so both spellings collapse: {"seg/s2","s1","s2"} becomes
// ["s1","s2"]. Sorting and dropping repeats make the signed list independent of the order the
// caller gave.
Json elenco(std::vector<std::string> testi, bool nomiSegmento) {
    if (nomiSegmento) {
        for (std::string& s : testi)
            s = std::string(campi::senzaCartella(s));
    }
    std::sort(testi.begin(), testi.end());
    testi.erase(std::unique(testi.begin(), testi.end()), testi.end());
    return Json(std::move(testi));
}

// Signs the canonical text of the tuple, so the signature covers exactly those values in that
// order.
std::string firma(const FirmatarioVoce& firmatario, const Json& tupla) {
    return firmaTesto(firmatario.privata, testoTupla(tupla));
}

}  // namespace

std::string improntaVoce(std::string_view controfirma) {
    // Fingerprints the countersignature's text rather than the whole entry.
    return "h:" + improntaDi(testoInByte(controfirma));
}

VoceUtenti voceFondatore(std::string_view idBunch, std::string_view t, std::string_view nome,
                         std::string_view pubBox, const FirmatarioVoce& fondatore) {
    // The trimmed view points into `nome`, which is read at once into the JSON value below.
    const std::string_view rifilato = rifilaJs(nome);
    Json v{{"t", t},
           {"id", kFondatore},
           {"nome", rifilato.empty() ? std::string_view("Proprietario") : rifilato},
           {"fondatore", true},
           {"pubFirma", fondatore.chiave},
           {"pubBox", pubBox}};
    v["firmaVoce"] = firma(fondatore, tuple::fondatore(idBunch, v));
    // The key carries only the first 16 characters of the signing key; substr takes the whole key
    // when it is shorter.
    return {"u:fondatore:" + fondatore.chiave.substr(0, 16), std::move(v)};
}

VoceUtenti voceUtente(std::string_view idBunch, std::string_view t, const Richiesta& richiesta,
                      Permessi permessi, const FirmatarioVoce& da) {
    // The id is derived from the request's signing key. The map key also holds t, so a later entry
    // for the same person has a different key.
    const std::string id = idUtenteDi(richiesta.pubFirma);
    Json v{{"t", t},
           {"tipo", "utente"},
           {"id", id},
           {"nome", richiesta.nome},
           {"pubFirma", richiesta.pubFirma},
           {"pubBox", richiesta.pubBox},
           {"sale", richiesta.sale},
           {"ops", richiesta.ops},
           {"mem", richiesta.mem},
           {"firmaRichiesta", richiesta.firma},
           {"invita", permessi.invita},
           {"amministra", permessi.amministra},
           {"da", da.id},
           {"chiaveDa", da.chiave}};
    // Signed by `da`, not by the person let in; that person's own signature over the request
    // travels in firmaRichiesta.
    v["controfirma"] = firma(da, tuple::utente(idBunch, v));
    return {"u:" + id + ":" + std::string(t), std::move(v)};
}

VoceUtenti voceRevoca(std::string_view idBunch, std::string_view t, std::string_view id,
                      std::uint64_t epoca, std::vector<std::string> segmenti,
                      std::vector<std::string> voci, const FirmatarioVoce& da) {
    Json v{{"t", t},
           {"tipo", "revoca"},
           {"id", id},
           {"epoca", epoca},
           {"segmenti", elenco(std::move(segmenti), true)},
           {"voci", elenco(std::move(voci), false)},
           {"da", da.id},
           {"chiaveDa", da.chiave}};
    v["firma"] = firma(da, tuple::revoca(idBunch, v));
    return {"r:" + std::string(id) + ":" + std::string(t), std::move(v)};
}

VoceUtenti voceUscita(std::string_view idBunch, std::string_view t,
                      std::vector<std::string> segmenti, const FirmatarioVoce& uscente) {
    Json v{{"t", t},
           {"tipo", "uscita"},
           {"id", uscente.id},
           {"chiave", uscente.chiave},
           {"segmenti", elenco(std::move(segmenti), true)}};
    // Signed with the leaver's own key, and both id and chiave in the value come from that signer.
    v["firma"] = firma(uscente, tuple::uscita(idBunch, v));
    return {"x:" + uscente.id + ":" + std::string(t), std::move(v)};
}

VoceUtenti vocePrima(std::string_view idBunch, std::string_view t,
                     std::vector<std::string> segmenti, const FirmatarioVoce& fondatore) {
    Json v{{"t", t},
           {"tipo", "prima"},
           {"chiave", fondatore.chiave},
           {"segmenti", elenco(std::move(segmenti), true)}};
    // The only kind without an id field, so apart from t its key is fixed.
    v["firma"] = firma(fondatore, tuple::prima(idBunch, v));
    return {"p:prima:" + std::string(t), std::move(v)};
}

}  // namespace tovrin
