// Deletions this device started, carried on replica by replica until none is left.

#include "core/crypto/codifiche.h"
#include "replication/places/errori_luogo.h"
#include "replication/places/luogo_file.h"
#include "replication/sync/gestore.h"

namespace tovrin {

QCoro::Task<void> Gestore::proseguiCancellazioni() {
    const std::shared_ptr<bool> vivo = vivo_;
    bool restaLavoro = false;
    for (const Cancellazione& c : registro_.cancellatiConLavoro()) {
        if (!c.lapide) continue;
        const Byte lapide = daBase64Url(*c.lapide);
        for (const CopiaDaSistemare& r : c.restano) {
            if (!*vivo) co_return;
            try {
                const std::shared_ptr<Luogo> luogo = luogoDi(c.id, r.copia);
                // A folder replica of the earlier format is left for the user to delete.
                if (auto* file = dynamic_cast<LuogoFile*>(luogo.get())) {
                    const StatoCondiviso s = co_await file->stato(true);
                    const std::string idFile = s->idBunch();
                    // Only a file still holding this Bunch gets its fate: one that holds
                    // another Bunch by now (rewritten under a new password) is left as it is,
                    // and one not there (a drive unplugged) is waited for.
                    if (!s->lapide && idFile.empty())
                        throw ErroreLuogo("Il file della replica non si trova.");
                    if (!s->lapide && idFile == c.id) {
                        if (r.sorte == "distruggi") {
                            co_await file->distruggi();
                        } else {
                            co_await file->sostituisciConLapide(Byte(lapide));
                        }
                    }
                }
                registro_.replicaSistemata(c.id, r.copia.id);
                dimenticaLuogo(c.id, r.copia.id);
            } catch (const std::exception&) {
                // Out of reach now: it stays in the record for the next retry.
                dimenticaLuogo(c.id, r.copia.id);
                restaLavoro = true;
            }
        }
    }
    if (!*vivo) co_return;
    if (restaLavoro && !riprova_.attivo()) programmaRiprova();
    cambio();
}

}  // namespace tovrin
