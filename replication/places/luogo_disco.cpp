/*
 * Implements the disk-folder replica by capturing the folder and arguments in a closure and
 * handing it to suDisco, which runs it and gives back an optional result that is turned into an
 * empty list, nothing or false. Before a write, the folder goes through
 * vietaScrittureDriveDesktop. When header checking is on, the header must also pass
 * controllaTestata: the header being written, or else the one already on disk.
 */
#include "replication/places/luogo_disco.h"

#include "core/bunch/nomi_blocchi.h"
#include "host/disco/comandi_disco.h"
#include "replication/places/drive_desktop.h"
#include "replication/places/errori_luogo.h"
#include "replication/places/percorsi.h"
#include "replication/places/su_disco.h"

namespace tovrin {

QCoro::Task<std::vector<std::string>> LuogoDisco::elenca(std::string sotto) {
    auto comando = [c = cartella_, s = std::move(sotto)] { return luogoElenca(c, s); };
    auto nomi = co_await suDisco(std::move(comando));
    // An empty result from suDisco lists as no names rather than raising an error.
    co_return nomi ? std::move(*nomi) : std::vector<std::string>{};
}

QCoro::Task<std::optional<Byte>> LuogoDisco::leggi(std::string percorso) {
    controllaPercorso(percorso);
    auto comando = [c = cartella_, p = std::move(percorso)] { return luogoLeggi(c, p); };
    co_return co_await suDisco(std::move(comando));
}

QCoro::Task<bool> LuogoDisco::scriviSeNonEsiste(std::string percorso, Byte dati) {
    controllaPercorso(percorso);
    co_await vietaScrittureDriveDesktop(cartella_);
    if (haControlloTestata()) {
        // Each file is written only if absent, so the header, once there, stays: checking it
        // before the write is as good as under a lock.
        if (percorso == blocchi::kTestata) {
            controllaTestata(dati);
        } else {
            const std::optional<Byte> testata = co_await leggi(std::string(blocchi::kTestata));
            // Any block other than the header needs the header already on disk; without it the
            // write is refused before any file is created.
            if (!testata) throw ErroreLuogo(std::string(kSenzaTestataDaScrivere));
            controllaTestata(*testata);
        }
    }
    auto comando = [c = cartella_, p = std::move(percorso), d = std::move(dati)] {
        return luogoScriviSeNonEsiste(c, p, d);
    };
    auto scritto = co_await suDisco(std::move(comando));
    // Nothing back from suDisco counts as not written, the same answer as a file that already
    // existed.
    co_return scritto.value_or(false);
}

}  // namespace tovrin
