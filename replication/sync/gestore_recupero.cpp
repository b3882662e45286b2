// Recovery keys through the sync engine: the new block reaches every replica, the old ones
// leave the replicas that can be rewritten.

#include <set>
#include <utility>
#include <vector>

#include "core/bunch/errori.h"
#include "replication/places/luogo_file.h"
#include "replication/sync/gestore.h"

namespace tovrin {

// Needs an open Bunch. It writes the new recovery block and its record through scriviEDiffondi,
// waits for the propagations, then removes the old blocks from every active replica that can be
// rewritten.
QCoro::Task<Gestore::RecuperoAttivato> Gestore::creaRecupero(std::optional<BufferSicuro> password,
                                                             std::optional<BufferSicuro> codice,
                                                             std::optional<ParametriKdf> kdf) {
    if (!cassaforte_) throw ErroreCassaforte("Apri il Bunch prima.");
    const std::string idBunch = cassaforte_->id();
    std::optional<RecuperoCreato> fatto;
    // The lambda runs inside the propagation and hands its result out through fatto, which is
    // captured by reference and read only after the await.
    co_await scriviEDiffondi([&](Cassaforte& c) -> QCoro::Task<std::vector<BloccoNominato>> {
        RecuperoCreato r = co_await c.creaRecupero(password ? &*password : nullptr, kdf,
                                                   codice ? &*codice : nullptr);
        // The block first: the record naming it must not arrive anywhere before it.
        std::vector<BloccoNominato> scritti{r.blocco, r.registrato};
        fatto = std::move(r);
        co_return scritti;
    });
    // The password buffer is cleared once the Bunch has used it.
    if (password) password->azzera();
    // Waits for the background propagations started above before the pass below reads and rewrites
    // replicas on its own.
    co_await attendiDiffusioni();

    // tolteDa starts at 0 and counts the replicas that actually lost blocks; restano collects the
    // replicas that still hold them.
    RecuperoAttivato esito{std::move(fatto->codice), 0, {}};
    // The first key ever made has no old blocks, so nothing is removed and restano stays empty.
    if (fatto->vecchi.empty()) co_return esito;
    const std::set<std::string> vecchi(fatto->vecchi.begin(), fatto->vecchi.end());
    for (const CopiaRegistro& copia : registro_.copieAttive(idBunch)) {
        try {
            const std::shared_ptr<Luogo> luogo = luogoDi(idBunch, copia);
            // Never a replica left with no key: the new block goes in first, if it is not there.
            co_await luogo->scriviSeNonEsiste(fatto->blocco.nome, Byte(fatto->blocco.dati));
            // Only a single-file place can be rewritten without blocks. Any other place is
            // reported in restano with no error, as the folder in ANewRecoveryKey is.
            auto* file = dynamic_cast<LuogoFile*>(luogo.get());
            if (!file) {
                esito.restano.push_back({copia.descrizione, std::nullopt});
                continue;
            }
            // A rewrite that removed nothing does not count.
            if (co_await file->riscriviSenza(vecchi) > 0) ++esito.tolteDa;
        } catch (const std::exception& e) {
            esito.restano.push_back({copia.descrizione, e.what()});
        }
    }
    co_return esito;
}

// For each active copy that is in line, it asks which withdrawn recovery blocks that place still
// holds. It then rewrites the file places without them, unless some place that cannot be rewritten
// keeps the same block.
QCoro::Task<void> Gestore::togliRecuperiRitirati(std::shared_ptr<Cassaforte> cassaforte,
                                                 std::set<std::string> inLinea) {
    const std::string idBunch = cassaforte->id();
    std::vector<std::pair<std::shared_ptr<Luogo>, std::set<std::string>>> daRiscrivere;
    std::set<std::string> tornerebbero;
    for (const CopiaRegistro& copia : registro_.copieAttive(idBunch)) {
        // Copies not in line are skipped; only the ids listed in inLinea are examined.
        if (!inLinea.contains(copia.id)) continue;
        try {
            std::shared_ptr<Luogo> luogo = luogoDi(idBunch, copia);
            std::set<std::string> ritirati = co_await cassaforte->recuperiRitiratiIn(*luogo);
            if (ritirati.empty()) continue;
            if (dynamic_cast<LuogoFile*>(luogo.get())) {
                daRiscrivere.emplace_back(std::move(luogo), std::move(ritirati));
            } else {
                // A place other than a file keeps these names. A file that dropped them would get
                // them back at the next alignment, so they are noted here.
                tornerebbero.insert(ritirati.begin(), ritirati.end());
            }
        } catch (const std::exception&) {
            // The next alignment tries again.
        }
    }
    for (auto& [luogo, ritirati] : daRiscrivere) {
        // Example: with a folder holding the old block, the block is in tornerebbero and both
        // files keep it; with the folder out of reach, it is not, and the files drop it.
        std::erase_if(ritirati, [&](const std::string& n) { return tornerebbero.contains(n); });
        if (ritirati.empty()) continue;
        try {
            // daRiscrivere holds only places that passed the dynamic_cast above, so this cast
            // matches their type.
            co_await static_cast<LuogoFile&>(*luogo).riscriviSenza(std::move(ritirati));
        } catch (const std::exception&) {
            // They open nothing meanwhile.
        }
    }
}

}  // namespace tovrin
