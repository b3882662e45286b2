#include "replication/sync/riprendi_conflitti.h"

#include <array>
#include <exception>
#include <map>
#include <optional>
#include <set>
#include <utility>

#include "core/bunch/nomi_blocchi.h"
#include "core/crypto/codifiche.h"
#include "core/logins/tempo.h"
#include "replication/replicas/famiglie_blocchi.h"

namespace tovrin {
namespace {

using Json = nlohmann::ordered_json;

// The families that hold what people wrote: the rest is rebuilt or belongs to one replica.
constexpr std::array<std::string_view, 4> kFamiglieRiprese = {"seg", "dep", "in", "acc"};

QCoro::Task<std::set<std::string>> nomiRipresi(Luogo& luogo) {
    std::set<std::string> nomi;
    for (const std::string_view famiglia : kFamiglieRiprese) {
        const std::string sotto(famiglia);
        const std::vector<std::string> elenco = co_await luogo.elenca(sotto);
        for (const auto& nome : elenco) {
            if (improntaInFamiglia(famiglia, nome)) nomi.insert(percorsoBlocco(famiglia, nome));
        }
    }
    co_return nomi;
}

// Writes the blocks the way the place allows; the number it added.
QCoro::Task<std::size_t> scrivi(Luogo& luogo, std::vector<BloccoNominato> blocchi) {
    if (blocchi.empty()) co_return std::size_t{0};
    if (luogo.haScriviMolti()) {
        const std::size_t scritti = co_await luogo.scriviMolti(std::move(blocchi));
        co_return scritti;
    }
    std::size_t scritti = 0;
    for (auto& b : blocchi) {
        const bool scritto = co_await luogo.scriviSeNonEsiste(b.nome, std::move(b.dati));
        if (scritto) ++scritti;
    }
    co_return scritti;
}

QCoro::Task<bool> stessoBunch(Luogo& luogo, const Json& testata) {
    const std::string nome(blocchi::kTestata);
    const std::optional<Byte> dati = co_await luogo.leggi(nome);
    if (!dati) co_return false;
    const Json sua = testataDaByte(*dati);
    co_return !sua.is_discarded() && stessaTestata(sua, testata);
}

// One conflict copy: what it has and the replica lacks goes into the replica. Its header
// decides, not identities: a Bunch used only through crea and aggiungi has none, and a copy
// with this header holds nothing but this Bunch's blocks, each checked against its name.
QCoro::Task<std::optional<ConflittoRipreso>> daVicina(const CopiaConflitti& c, const Json& testata,
                                                      LuogoFile& vicina,
                                                      std::set<std::string>& presenti) {
    const bool suo = co_await stessoBunch(vicina, testata);
    if (!suo) co_return std::nullopt;

    const std::set<std::string> suoi = co_await nomiRipresi(vicina);
    std::vector<BloccoNominato> mancanti;
    for (const auto& nome : suoi) {
        if (presenti.contains(nome)) continue;
        std::optional<Byte> dati = co_await vicina.leggi(nome);
        if (dati && bloccoSano(nome, *dati)) mancanti.push_back({nome, std::move(*dati)});
    }
    std::vector<std::string> nomi;
    for (const auto& b : mancanti)
        nomi.push_back(b.nome);
    const std::size_t scritti = co_await scrivi(*c.luogo, std::move(mancanti));
    presenti.insert(nomi.begin(), nomi.end());
    co_return ConflittoRipreso{c.copia.id, vicina.descrizione(), scritti};
}

QCoro::Task<std::vector<ConflittoRipreso>> daConflitti(const CopiaConflitti& c, const Json& testata,
                                                       const CercaVicine& vicine) {
    std::vector<ConflittoRipreso> trovati;
    if (!c.copia.inUnFile() || !vicine) co_return trovati;
    try {
        const RiferimentoLuogo rif = c.copia;
        std::vector<std::unique_ptr<LuogoFile>> file = co_await vicine(rif);
        if (file.empty()) co_return trovati;
        std::set<std::string> presenti = co_await nomiRipresi(*c.luogo);
        for (auto& vicina : file) {
            try {
                std::optional<ConflittoRipreso> r =
                    co_await daVicina(c, testata, *vicina, presenti);
                if (r) trovati.push_back(std::move(*r));
            } catch (const std::exception&) {
                // This copy is looked at again by the next alignment.
            }
        }
    } catch (const std::exception&) {
        // The replica itself failed: the alignment reports it.
    }
    co_return trovati;
}

QCoro::Task<std::optional<ConflittoRipreso>> daVersioni(Registro& registro, const CopiaConflitti& c,
                                                        const std::string& idBunch) {
    auto* contenitore = dynamic_cast<LuogoFile*>(c.luogo.get());
    if (!contenitore) co_return std::nullopt;
    std::int64_t dopo = 0;
    if (c.copia.revisioneVista) dopo = msDaIso(*c.copia.revisioneVista).value_or(0);
    LuogoFile::BlocchiPersi persi;
    try {
        persi = co_await contenitore->blocchiPersi(dopo);
    } catch (const std::exception&) {
        co_return std::nullopt;
    }
    std::vector<BloccoNominato> buoni;
    for (auto& b : persi.blocchi) {
        if (bloccoSano(b.nome, b.dati)) buoni.push_back(std::move(b));
    }
    const std::size_t offerti = buoni.size();
    std::size_t scritti = 0;
    if (offerti > 0) {
        try {
            scritti = co_await contenitore->scriviMolti(std::move(buoni));
        } catch (const std::exception&) {
            scritti = 0;  // a failed write counts as nothing written
        }
    }
    // Until every block is in, the same versions are looked at again next time.
    if (persi.ultima && (offerti == 0 || scritti == offerti)) {
        try {
            registro.impostaRevisioneVista(idBunch, c.copia.id, isoDaMs(*persi.ultima));
        } catch (const std::exception&) {
            // Kept back: the versions are read again, and nothing is written twice.
        }
    }
    if (scritti == 0) co_return std::nullopt;
    co_return ConflittoRipreso{c.copia.id, c.copia.descrizione + std::string(kVersioneSovrascritta),
                               scritti};
}

QCoro::Task<std::vector<ConflittoRipreso>> perCopia(Registro& registro, const CopiaConflitti& c,
                                                    const std::string& idBunch, const Json& testata,
                                                    const CercaVicine& vicine) {
    std::vector<ConflittoRipreso> trovati = co_await daConflitti(c, testata, vicine);
    std::optional<ConflittoRipreso> versioni = co_await daVersioni(registro, c, idBunch);
    if (versioni) trovati.push_back(std::move(*versioni));
    co_return trovati;
}

}  // namespace

CercaVicine vicineDi(const Fabbrica& fabbrica) {
    return [&fabbrica](RiferimentoLuogo rif) { return fabbrica.vicine(std::move(rif)); };
}

QCoro::Task<std::vector<ConflittoRipreso>> riprendiConflitti(
    Registro& registro, std::string idBunch, Json testata, std::vector<CopiaConflitti> copie,
    CercaVicine vicine, std::vector<ConflittoRipreso> precedenti) {
    std::vector<ConflittoRipreso> trovati;
    {
        // Every replica at the same time; the tasks start as they are made.
        std::vector<QCoro::Task<std::vector<ConflittoRipreso>>> compiti;
        for (const auto& c : copie)
            compiti.push_back(perCopia(registro, c, idBunch, testata, vicine));
        for (auto& compito : compiti) {
            std::vector<ConflittoRipreso> suoi = co_await compito;
            for (auto& r : suoi)
                trovati.push_back(std::move(r));
        }
    }
    std::map<std::string, std::size_t> prima;
    for (const auto& p : precedenti)
        prima[p.descrizione] += p.blocchi;
    for (auto& r : trovati) {
        if (const auto it = prima.find(r.descrizione); it != prima.end()) r.blocchi += it->second;
    }
    co_return trovati;
}

}  // namespace tovrin
