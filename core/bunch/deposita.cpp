/*
 * Writes a sealed deposit of entries into a Bunch's place without opening the Bunch. The Bunch id
 * is read from its header. The public key comes either from a drop code or from the single
 * deposit-key file in the place that names this id. The entries are copied, checked and flagged,
 * then sealed into a record. The record is written under a name built from the time and the sealed
 * bytes' fingerprint.
 */
#include "core/bunch/deposita.h"

#include <algorithm>
#include <set>

#include "core/bunch/cassaforte.h"
#include "core/bunch/nomi_blocchi.h"
#include "core/crypto/impronte.h"
#include "core/deposits/chiave_deposito.h"
#include "core/logins/tempo.h"

namespace tovrin {

QCoro::Task<std::string> deposita(Luogo& luogo, const std::vector<Voce>& voci, std::string da,
                                  std::optional<std::string> codiceBuca, std::int64_t adessoMs) {
    const std::optional<TestataBunch> testata = co_await Cassaforte::leggiTestata(luogo);
    if (!testata) throw ErroreDeposito("In questa cartella non c'è un Bunch tovrin.");
    const std::string id = testata->at("id").get<std::string>();

    std::string pubblica;
    if (codiceBuca) {
        // With a drop code, the key comes from the code and the id, and the key files in the place
        // are not consulted.
        pubblica = chiaveDaCodiceBuca(*codiceBuca, id);
    } else {
        std::set<std::string> chiavi;
        std::vector<std::string> nomi;
        try {
            nomi = co_await luogo.elenca(std::string(blocchi::kChiaviDeposito));
        } catch (const Errore&) {
        }
        for (const std::string& nome : nomi) {
            const auto byte = co_await luogo.leggi(percorsoBlocco(blocchi::kChiaviDeposito, nome));
            if (!byte) continue;
            const auto file = leggiChiaveDeposito(nome, *byte);
            // Only files that parse and name this Bunch's id count; the set merges identical keys
            // found in several files.
            if (file && file->cassaforte == id) chiavi.insert(file->pubblica);
        }
        if (chiavi.empty()) {
            throw ErroreDeposito(
                "Questo Bunch non accetta ancora depositi: aprilo una volta con la password (con "
                "un'app aggiornata).");
        }
        if (chiavi.size() > 1) {
            throw ErroreDeposito("Il Bunch ha " + std::to_string(chiavi.size()) +
                                 " chiavi di deposito: una potrebbe essere stata aggiunta da un "
                                 "estraneo. Chiedi al proprietario il codice di deposito («tovrin "
                                 "buca») e usa --buca.");
        }
        pubblica = *chiavi.begin();
    }
    // Checked only after the key is resolved, so a missing or ambiguous key is reported before an
    // empty list.
    if (voci.empty()) throw ErroreDeposito("Niente da depositare.");

    RecordDeposito record;
    record.cassaforte = id;
    record.da = da;
    record.creato = isoDaMs(adessoMs);
    for (const Voce& originale : voci)
        record.login.push_back(copiaVoce(originale));
    for (Voce& v : record.login) {
        if (v.se == Voce::Se::aggiungi && v.codice.empty()) {
            // The entry's position, counted from 1, comes from pointer arithmetic within
            // record.login.
            throw ErroreDeposito("Voce " + std::to_string(&v - record.login.data() + 1) +
                                 ": per aggiungere elementi serve il codice del login.");
        }
        // Entries without a code are marked provisional.
        if (v.codice.empty()) v.provvisorio = true;
    }
    if (record.da.empty()) record.da = "sconosciuto";
    Byte sigillato = sigillaDeposito(pubblica, record);
    // The name depends on the sealed bytes, so two different deposits in the same millisecond get
    // different names.
    const std::string nome =
        nomeDeposito(static_cast<std::uint64_t>(adessoMs), improntaDi(sigillato));
    co_await luogo.scriviSeNonEsiste(percorsoBlocco(blocchi::kDepositi, nome),
                                     std::move(sigillato));
    co_return nome;
}

}  // namespace tovrin
