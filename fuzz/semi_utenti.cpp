// Writes the seeds of fuzz_richiesta and fuzz_utenti: request codes and a users register made
// by the code that makes them, the founder being the one of utenti_fuzz.h. Run again
// (semi_utenti DIR, which gets richiesta/ and utenti/) when the formats change shape; the files
// in fuzz/corpus/richiesta and fuzz/corpus/utenti are its output.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>

#include "core/crypto/chiavi.h"
#include "core/crypto/codifiche.h"
#include "core/crypto/coppie.h"
#include "core/crypto/impronte.h"
#include "core/utenti/registro.h"
#include "core/utenti/richieste.h"
#include "fuzz/utenti_fuzz.h"

namespace {

using namespace tovrin;
using Json = nlohmann::ordered_json;

void scrivi(const std::filesystem::path& cartella, const char* nome, const std::string& testo) {
    std::filesystem::create_directories(cartella);
    std::ofstream f(cartella / nome, std::ios::binary);
    f << testo;
    if (!f) {
        std::cerr << "Scrittura non riuscita: " << (cartella / nome) << "\n";
        std::exit(1);
    }
}

struct Persona {
    Richiesta richiesta;
    Identita identita;
    FirmatarioVoce firmatario() const {
        return {idUtenteDi(richiesta.pubFirma), richiesta.pubFirma, identita.firma.privata};
    }
};

Persona persona(const char* nome) {
    const std::string password = std::string("la parola di ") + nome;
    RichiestaCreata r = creaRichiesta(nome, testoInByte(password), kKdfMinimo);
    const BufferSicuro kek = derivaChiave(password, daBase64Url(r.richiesta.sale), kKdfMinimo);
    return {std::move(r.richiesta), identitaDaKek(kek)};
}

Json origine(const char* segmento, const std::string& chiave, std::uint64_t epoca) {
    return Json::array({segmento, chiave, Json::array({epoca})});
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "Uso: semi_utenti CARTELLA\n";
        return 2;
    }
    const std::filesystem::path cartella = argv[1];

    const Persona anna = persona("Anna");
    const Persona bruno = persona("Bruno");
    const Persona carla = persona("Carla");

    // Request codes: as made, pasted over lines, with an altered name.
    const std::string codice = codiceRichiesta(anna.richiesta);
    scrivi(cartella / "richiesta", "valida.txt", codice);
    std::string spezzato;
    for (std::size_t i = 0; i < codice.size(); i += 40)
        spezzato += codice.substr(i, 40) + "\r\n  ";
    scrivi(cartella / "richiesta", "su-piu-righe.txt", spezzato);
    Richiesta alterata = anna.richiesta;
    alterata.nome = "Anne";
    scrivi(cartella / "richiesta", "nome-alterato.txt", codiceRichiesta(alterata));

    // A register: the founder, a chain of invitations, a removal that keeps one entry, a
    // leaving and the list from before users.
    const CoppiaChiavi f = fuzz::fondatore();
    const FirmatarioVoce fondatore{"fondatore", aBase64Url(f.pubblica), f.privata};
    const FirmatarioVoce a = anna.firmatario();
    const FirmatarioVoce b = bruno.firmatario();
    const char* k = fuzz::kIdBunch;
    Json registro = Json::object();
    const auto metti = [&](VoceUtenti v, Json origini = Json::array()) {
        if (!origini.empty()) v.valore["~o"] = std::move(origini);
        registro[v.chiave] = std::move(v.valore);
    };
    const std::string t = "2025-03-01T10:00:0";
    metti(voceFondatore(k, t + "0.000Z", "Franca", aBase64Url(coppiaBox().pubblica), fondatore));
    metti(vocePrima(k, t + "1.000Z", {"s-prima"}, fondatore));
    metti(voceUtente(k, t + "2.000Z", anna.richiesta, {true, true}, fondatore),
          Json::array({origine("s0", fondatore.chiave, 0)}));
    const VoceUtenti vb = voceUtente(k, t + "3.000Z", bruno.richiesta, {true, false}, a);
    const std::string improntaBruno = improntaVoce(vb.valore["controfirma"].get<std::string>());
    metti(vb, Json::array({origine("sA1", a.chiave, 0)}));
    metti(voceUtente(k, t + "4.000Z", carla.richiesta, {false, false}, b),
          Json::array({origine("sB1", b.chiave, 0)}));
    metti(voceRevoca(k, t + "5.000Z", a.id, 1, {"sA1"}, {improntaBruno}, fondatore),
          Json::array({origine("sF1", fondatore.chiave, 1)}));
    metti(voceUscita(k, t + "6.000Z", {"sB1"}, b), Json::array({origine("sB2", b.chiave, 1)}));
    scrivi(cartella / "utenti", "registro.json", registro.dump(2));
    return 0;
}
