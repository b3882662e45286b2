/*
 * Keeps blocks in memory in a map sorted by path. Listing walks one prefix range, reading returns
 * a copy, and writing inserts only when the path is new. A write first checks the path, then, when
 * header checking is on, requires a header that is either already stored or is the block being
 * written.
 */
#include "replication/places/luogo_memoria.h"

#include "core/bunch/nomi_blocchi.h"
#include "replication/places/errori_luogo.h"
#include "replication/places/percorsi.h"

namespace tovrin {

// Because the map is sorted, every name with the prefix sits in one run starting at lower_bound,
// and the loop stops at the first name outside it. Only direct children are kept. Example: with
// sotto "acc", "acc/a.json" gives "a.json", and "accx" sorts after "acc/" and ends the loop. With
// empty sotto, every name without '/' is listed.
QCoro::Task<std::vector<std::string>> LuogoMemoria::elenca(std::string sotto) {
    std::vector<std::string> nomi;
    const std::string prefisso = sotto.empty() ? std::string() : sotto + "/";
    for (auto it = blocchi_.lower_bound(prefisso); it != blocchi_.end(); ++it) {
        if (!it->first.starts_with(prefisso)) break;
        const std::string_view resto = std::string_view(it->first).substr(prefisso.size());
        if (resto.find('/') == std::string_view::npos) nomi.emplace_back(resto);
    }
    co_return nomi;
}

QCoro::Task<std::optional<Byte>> LuogoMemoria::leggi(std::string percorso) {
    auto it = blocchi_.find(percorso);
    if (it == blocchi_.end()) co_return std::nullopt;
    co_return Byte(it->second);  // a copy: co_return of an lvalue moves from it
}

QCoro::Task<bool> LuogoMemoria::scriviSeNonEsiste(std::string percorso, Byte dati) {
    controllaPercorso(percorso);
    // With header checking on, a stored header is validated. If there is none, the only block that
    // may be written is the header itself, and its data is validated instead.
    if (haControlloTestata()) {
        const auto testata = blocchi_.find(std::string(blocchi::kTestata));
        if (testata != blocchi_.end()) {
            controllaTestata(testata->second);
        } else if (percorso == blocchi::kTestata) {
            controllaTestata(dati);
        } else {
            throw ErroreLuogo(std::string(kSenzaTestataDaScrivere));
        }
    }
    // emplace does nothing to an existing path, so the old data is kept and the result is false.
    co_return blocchi_.emplace(std::move(percorso), std::move(dati)).second;
}

}  // namespace tovrin
