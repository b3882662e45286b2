// Writes the seeds of fuzz_segmento: decrypted segment texts made by the code that writes
// them, under the Bunch and signer of segmento_fuzz.h. Run again (semi_segmento DIR) when the
// texts change shape; the files in fuzz/corpus/segmento are its output.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>

#include "core/bunch/identificativi.h"
#include "core/bunch/segmento.h"
#include "core/logins/login.h"
#include "fuzz/segmento_fuzz.h"

namespace {

using namespace tovrin;
using Json = nlohmann::ordered_json;

// A fixed time makes every run write byte-identical seeds.
constexpr const char* kOra = "2025-11-29T10:15:30.123Z";

// Every header gets the same access URL and the two labels "password" and "pin", so the seeds
// differ only in description and code.
Testata testata(const std::string& descrizione, const std::string& codice) {
    Testata t = nuovaTestata(kOra);
    t.codice = codice;
    t.attributo("descrizione").v = descrizione;
    t.attributo("urlAccesso").v = "https://example.com/";
    t.etichette = {"password", "pin"};
    return t;
}

// Labels cycle through the five names. With 7 elements they are utente, password, pin, codice,
// nota, utente, password. When there is more than one element, the second is marked secret, so the
// seeds contain both kinds.
Corpo corpo(std::size_t elementi) {
    Corpo c;
    const char* etichette[] = {"utente", "password", "pin", "codice", "nota"};
    for (std::size_t k = 0; k < elementi; ++k) {
        c.elementi.push_back(
            nuovoElemento(etichette[k % 5], BufferSicuro::daTesto("valore-1234"), kOra));
    }
    if (elementi > 1) c.elementi[1].segreto = true;
    return c;
}

// Exits with status 1 when the stream has failed after writing, so a partly written corpus does
// not go unnoticed.
void scrivi(const std::filesystem::path& cartella, const char* nome, const std::string& testo) {
    std::ofstream f(cartella / nome, std::ios::binary);
    f << testo;
    if (!f) {
        std::cerr << "Scrittura non riuscita: " << (cartella / nome) << "\n";
        std::exit(1);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "Uso: semi_segmento CARTELLA\n";
        return 2;
    }
    const std::filesystem::path cartella = argv[1];
    std::filesystem::create_directories(cartella);

    // The writer's clock reads kAdesso. That is before the segment's clock (kAdesso + 1000) and
    // before the target's reader (kAdesso + 2000), so every operation prepared here comes before
    // the segment that holds it.
    fuzz::Lettore scrittore(fuzz::kAdesso);
    Segmenti& s = scrittore.segmenti;
    const std::string hlc = fuzz::hlcSegmento();
    // Refuses any operation whose clock is not strictly before the segment's, because a text is
    // read as of that clock. The check compares the clock strings directly.
    const auto testo = [&](const std::vector<Operazione>& ops, const Firmatario* firma = nullptr) {
        for (const auto& op : ops) {
            if (op.hlc >= hlc) {
                std::cerr << "Operazioni dopo il segmento.\n";
                std::exit(1);
            }
        }
        return testoSegmento("ab12cd34", ops, firma, fuzz::kIdBunch, hlc);
    };
    // Adds the operations to the writer's own store, so that later preparaOp calls building on
    // primo.rec or merging a and b find them.
    const auto accogli = [&](const std::vector<Operazione>& ops) {
        s.accogliProprio(s.preparaSegmento(ops));
    };

    // One login, one write.
    const Operazione primo = s.preparaOp(std::nullopt, testata("Conto di casa", "casa"), corpo(5));
    scrivi(cartella, "una-scrittura.json", testo({primo}));
    accogli({primo});

    // Two versions of it in conflict, a third merging them, and another login deleted.
    const Operazione a = s.preparaOp(primo.rec, testata("Conto di casa A", "casa"), corpo(2));
    const Operazione b = s.preparaOp(primo.rec, testata("Conto di casa B", "casa"), corpo(2));
    scrivi(cartella, "conflitto.json", testo({a, b}));
    accogli({a, b});
    // The extra list names a and b as the versions this one merges.
    const Operazione unione =
        s.preparaOp(primo.rec, testata("Conto di casa", "casa"), corpo(1), {a.id, b.id});
    const Operazione altro = s.preparaOp(std::nullopt, testata("Posta", "posta"), corpo(2));
    accogli({unione, altro});
    // The deletion is only prepared, not added to the writer's store; it appears in the text
    // together with the login it deletes.
    const Operazione via = s.opElimina(altro.rec);
    scrivi(cartella, "unione-ed-eliminazione.json", testo({unione, altro, via}));

    // A header of an earlier version, completed from its body.
    Json vecchia = Json::object();
    vecchia["v"] = 1;
    vecchia["descrizione"] = "Banca";
    vecchia["url"] = "https://banca.example/";
    vecchia["creato"] = kOra;
    const Operazione prima = s.preparaOp(
        std::nullopt, vecchia,
        testoInByte(R"({"elementi":[{"etichetta":"PIN","valore":"1234"}],"note":"n"})"));
    scrivi(cartella, "testata-di-prima.json", testo({prima}));

    // A map.
    Json voci = Json::object();
    voci["x"] = {{"v", "uno"}, {"t", kOra}};
    // One entry "x" of the kDepositi map, with a value and a time.
    const Operazione mappa = s.opMappa(mappe::kDepositi, voci);
    scrivi(cartella, "mappa.json", testo({mappa}));

    // Signed by the founder.
    const CoppiaChiavi coppia = fuzz::firmatario();
    // The id "fondatore" with the pair that the Lettore's rules take as the founder's, so the
    // target accepts the signature.
    const Firmatario firma{"fondatore", aBase64Url(coppia.pubblica), coppia.privata};
    const Operazione firmata = s.preparaOp(std::nullopt, testata("Firmato", "firmato"), corpo(3));
    scrivi(cartella, "firmato.json", testo({firmata}, &firma));
    return 0;
}
