/*
 * Keeps a single-file replica on Drive, with per-file state that ServizioDrive holds under the
 * file id. That state holds the held copy and its MD5, the MD5 Drive last reported and when, a
 * forced re-read flag, the busy-signal and in-job flags, the tombstone mark, and for each MD5 seen
 * the recoverable block names it held. leggi downloads only when Drive's MD5 differs from the held
 * copy; uploads go through carica, which takes Drive's returned MD5 in place of a read-back.
 * conBlocco orders jobs within the process through the file's serratura, and across devices
 * through the tovrinOccupato property that conSegnale sets. versioniRecenti and dimenticaVersioni
 * walk the file's revisions to take back content other devices overwrote, or to prune revisions
 * that hold nothing lost.
 */
#include "replication/drive/file_drive.h"

#include <QCryptographicHash>
#include <algorithm>
#include <chrono>
#include <exception>

#include "core/crypto/impronte.h"
#include "core/logins/tempo.h"
#include "replication/drive/protocollo_drive.h"
#include "replication/places/errori_luogo.h"
#include "replication/places/formato_file.h"
#include "replication/places/luogo_file.h"

namespace tovrin {

namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;

// Drive's checksum is trusted this long after it was reported (and while the signal is held).
constexpr std::int64_t kFiduciaMd5Ms = 1500;
// A signal set here expires two minutes after it is set; another device's signal is waited on for
// at most 30 s, polled every 2 s.
constexpr std::int64_t kValiditaSegnaleMs = 120'000;
constexpr std::int64_t kPresaSegnaleMs = 30'000;
constexpr auto kPassoSegnale = 2000ms;
// Revisions are first examined this far back.
constexpr std::int64_t kPrimaOcchiataMs = 172'800'000;
// The most revision content one alignment takes in; the rest waits for the next one.
constexpr std::size_t kMassimoVersioni = std::size_t{64} << 20;

// The names of the blocks a revision could give back (those the sync takes back).
std::set<std::string> nomiDi(VistaByte contenuto) {
    std::set<std::string> nomi;
    try {
        // Only names that LuogoFile::recuperabile accepts are kept, so a revision holding no such
        // block maps to an empty set, which any set of known names includes.
        for (const auto& b : leggiBlocchi(contenuto).blocchi) {
            if (LuogoFile::recuperabile(b.nome)) nomi.insert(b.nome);
        }
    } catch (const std::exception&) {
        // content that does not parse has no names to offer
    }
    return nomi;
}

// A missing file is recognised only by its message: any error whose text contains "non trovat".
bool nonTrovato(const std::exception& e) {
    return std::string_view(e.what()).find("non trovat") != std::string_view::npos;
}

}  // namespace

std::string md5Esadecimale(VistaByte dati) {
    const QByteArray h = QCryptographicHash::hash(
        QByteArrayView(reinterpret_cast<const char*>(dati.data()), qsizetype(dati.size())),
        QCryptographicHash::Md5);
    return h.toHex().toStdString();
}

FileDrive::FileDrive(ServizioDrive& servizio, std::string idFile, std::string etichetta,
                     std::optional<std::string> account, std::function<bool()> puoChiedere)
    : servizio_(servizio),
      id_(std::move(idFile)),
      etichetta_(std::move(etichetta)),
      account_(std::move(account)),
      puoChiedere_(std::move(puoChiedere)) {}

QCoro::Task<QByteArray> FileDrive::chiedi(RichiestaDrive r) {
    co_return co_await servizio_.client().chiedi(std::move(r), descrittore());
}

// The names for an MD5 are computed once and never replaced, while the copy and md5Copia are
// replaced on every call, so leggi can compare md5Copia with what Drive reports.
void FileDrive::ricorda(std::shared_ptr<const Byte> contenuto, const std::string& md5) {
    ConoscenzaFileDrive& c = servizio_.conoscenza(id_);
    if (!c.md5Visti.contains(md5)) c.md5Visti[md5] = nomiDi(*contenuto);
    c.copia = std::move(contenuto);
    c.md5Copia = md5;
}

// Asks only for the checksum and properties, a small answer; it clears rileggi and restarts the
// trust window.
QCoro::Task<void> FileDrive::leggiMetadatiOra() {
    RichiestaDrive r;
    r.percorso = "/drive/v3/files/" + id_;
    r.query = {{"fields", "md5Checksum,appProperties"}};
    const QByteArray corpo = co_await chiedi(std::move(r));
    const MetadatiDrive m = leggiMetadati(testoDi(corpo));
    ConoscenzaFileDrive& c = servizio_.conoscenza(id_);
    c.md5Noto = m.md5;
    c.quandoNoto = servizio_.orario().adessoMs();
    c.rileggi = false;
    // The tombstone mark is refreshed on every metadata read, so riscrivi refuses to write once a
    // read sees the mark.
    c.lapideSegnata = m.proprieta.contains("tovrinLapide");
}

QCoro::Task<std::optional<Byte>> FileDrive::leggi() {
    {
        ConoscenzaFileDrive& c = servizio_.conoscenza(id_);
        // Without a held copy, or with rileggi set, there is nothing to compare, and the file is
        // downloaded at once.
        if (c.copia && !c.rileggi) {
            // Drive's MD5 is trusted without asking again inside a locked job, or for 1500 ms
            // after it was read. If it was read at 10,000 ms, a read at 11,400 uses it and one at
            // 11,600 asks Drive. rinfresca sets the time to 0, which forces the question outside a
            // job.
            const bool fiducia =
                c.md5Noto &&
                (c.dentroBlocco || servizio_.orario().adessoMs() - c.quandoNoto < kFiduciaMd5Ms);
            if (!fiducia) co_await leggiMetadatiOra();
        }
    }
    ConoscenzaFileDrive& c = servizio_.conoscenza(id_);
    // An unknown md5Noto never equals md5Copia, so a file Drive reports no checksum for is
    // downloaded each time.
    if (c.copia && !c.rileggi && c.md5Noto == c.md5Copia) {
        // An empty file reads as absent.
        if (c.copia->empty()) co_return std::nullopt;
        co_return *c.copia;
    }
    RichiestaDrive r;
    r.percorso = "/drive/v3/files/" + id_;
    r.query = {{"alt", "media"}};
    QByteArray corpo = co_await chiedi(std::move(r));
    // The MD5 is computed from the bytes received, not asked of Drive, and becomes both the copy's
    // MD5 and the known one.
    auto contenuto = std::make_shared<const Byte>(corpo.begin(), corpo.end());
    const std::string md5 = md5Esadecimale(*contenuto);
    ConoscenzaFileDrive& dopo = servizio_.conoscenza(id_);
    ricorda(contenuto, md5);
    dopo.md5Noto = md5;
    dopo.quandoNoto = servizio_.orario().adessoMs();
    dopo.rileggi = false;
    if (contenuto->empty()) co_return std::nullopt;
    co_return *contenuto;
}

QCoro::Task<void> FileDrive::carica(Byte dati, Json proprieta) {
    Json metadati = Json::object();
    if (!proprieta.empty()) metadati["appProperties"] = std::move(proprieta);
    // The multipart body is built from dati before dati is moved into the shared copy on the next
    // line; that order has to hold.
    RichiestaDrive r = richiestaMultipart("PATCH", "/" + id_, "md5Checksum", metadati, dati);
    auto contenuto = std::make_shared<const Byte>(std::move(dati));
    const std::string md5 = md5Esadecimale(*contenuto);
    const QByteArray risposta = co_await chiedi(std::move(r));
    ConoscenzaFileDrive& c = servizio_.conoscenza(id_);
    ricorda(contenuto, md5);
    // The checksum Drive gives for the upload stands for reading it back; without it, or
    // with another one, the file is downloaded again.
    const MetadatiDrive m = leggiMetadati(testoDi(risposta));
    c.md5Noto = m.md5;
    c.quandoNoto = servizio_.orario().adessoMs();
    // With no checksum from Drive, or one that differs from the local MD5, the next leggi
    // downloads; when they match, the uploaded bytes serve as the copy.
    c.rileggi = m.md5 != md5;
}

QCoro::Task<void> FileDrive::riscrivi(Byte dati) {
    ConoscenzaFileDrive& c = servizio_.conoscenza(id_);
    // A file known to be a tombstone is never overwritten by an ordinary write.
    if (c.lapideSegnata)
        throw ErroreLuogo(
            "Questo file su Drive è segnato come lapide di un Bunch cancellato: non ci scrivo.");
    Json proprieta = Json::object();
    // When this process holds the signal, the upload removes the property itself (a null value
    // deletes it) and segnaleAcceso is cleared, so conSegnale skips its own clearing PATCH.
    const bool rilascia = c.segnaleAcceso;
    if (rilascia) proprieta["tovrinOccupato"] = nullptr;
    co_await carica(std::move(dati), std::move(proprieta));
    if (rilascia) servizio_.conoscenza(id_).segnaleAcceso = false;
}

QCoro::Task<void> FileDrive::sostituisci(Byte dati, bool lapide) {
    // A replacement always clears any busy signal; tovrinLapide holds the current time as ISO text
    // for a tombstone and is removed otherwise.
    Json proprieta = {{"tovrinOccupato", nullptr}};
    proprieta["tovrinLapide"] = lapide ? Json(isoDaMs(servizio_.orario().adessoMs())) : Json();
    co_await carica(std::move(dati), std::move(proprieta));
    ConoscenzaFileDrive& c = servizio_.conoscenza(id_);
    c.segnaleAcceso = false;
    c.lapideSegnata = lapide;
    // No earlier content may be taken back later: only the last revision stays.
    try {
        RichiestaDrive elenco;
        elenco.percorso = "/drive/v3/files/" + id_ + "/revisions";
        elenco.query = {{"fields", "revisions(id)"}, {"pageSize", "200"}};
        const QByteArray corpo = co_await chiedi(std::move(elenco));
        std::vector<RevisioneDrive> revisioni = leggiRevisioni(testoDi(corpo));
        // The last revision listed stays; each earlier one is deleted in its own request.
        if (!revisioni.empty()) revisioni.pop_back();
        for (const auto& rev : revisioni) {
            try {
                RichiestaDrive via;
                via.metodo = "DELETE";
                via.percorso = "/drive/v3/files/" + id_ + "/revisions/" + rev.id;
                co_await chiedi(std::move(via));
            } catch (const std::exception&) {
                // Drive refuses to delete some revisions; the rest still go.
            }
        }
    } catch (const std::exception&) {
        // The content is replaced; old revisions lapse on Drive's own schedule.
    }
}

QCoro::Task<void> FileDrive::sostituisciConLapide(Byte dati) {
    co_await sostituisci(std::move(dati), true);
}

QCoro::Task<bool> FileDrive::sostituisciSeUguale(Byte dati, std::uint64_t lunghezzaVista,
                                                 Byte improntaVista) {
    // Absent content compares as empty bytes.
    const std::optional<Byte> ora = co_await leggi();
    const Byte vuoto;
    const Byte& attuale = ora ? *ora : vuoto;
    // Uploads only if both the length and the BLAKE2b digest match what the caller saw; any change
    // in between returns false and writes nothing.
    if (attuale.size() != lunghezzaVista || blake2b(attuale, kImprontaContenuto) != improntaVista)
        co_return false;
    co_await sostituisci(std::move(dati), false);
    co_return true;
}

QCoro::Task<void> FileDrive::distruggi() {
    RichiestaDrive r;
    r.metodo = "DELETE";
    r.percorso = "/drive/v3/files/" + id_;
    try {
        co_await chiedi(std::move(r));
    } catch (const ErroreLuogo& e) {
        // A file that is already gone counts as destroyed; any other error propagates and leaves
        // the held copy in place.
        if (!nonTrovato(e)) throw;
    }
    servizio_.conoscenza(id_).copia.reset();
}

QCoro::Task<std::vector<VersioneFile>> FileDrive::versioniRecenti(std::int64_t dopo,
                                                                  std::set<std::string> nomiNoti) {
    RichiestaDrive elenco;
    elenco.percorso = "/drive/v3/files/" + id_ + "/revisions";
    elenco.query = {{"fields", "revisions(id,modifiedTime,md5Checksum)"}, {"pageSize", "200"}};
    const QByteArray corpo = co_await chiedi(std::move(elenco));
    std::vector<RevisioneDrive> revisioni = leggiRevisioni(testoDi(corpo));
    std::vector<VersioneFile> fuori;
    if (revisioni.empty()) co_return fuori;
    // Sorted by time so that the newest comes last; it is the present content, never fetched, and
    // only its time is returned as the end marker.
    std::stable_sort(revisioni.begin(), revisioni.end(),
                     [](const auto& a, const auto& b) { return a.quando < b.quando; });
    const RevisioneDrive ultima = revisioni.back();
    revisioni.pop_back();
    // A dopo of 0 means nothing was examined before, and the window starts 48 hours back;
    // otherwise only revisions strictly newer than dopo are taken.
    const std::int64_t limite = dopo > 0 ? dopo : servizio_.orario().adessoMs() - kPrimaOcchiataMs;

    std::size_t presi = 0;
    for (const auto& rev : revisioni) {
        // A revision with the same MD5 as the present one holds nothing the present file lacks.
        if (rev.quando <= limite || (rev.md5 && rev.md5 == ultima.md5)) continue;
        if (rev.md5) {
            // Content already held whole here is not fetched again.
            const auto& visti = servizio_.conoscenza(id_).md5Visti;
            const auto v = visti.find(*rev.md5);
            // std::includes runs on the two sorted sets: the revision is skipped only when every
            // recoverable name it held is already in nomiNoti.
            if (v != visti.end() &&
                std::includes(nomiNoti.begin(), nomiNoti.end(), v->second.begin(), v->second.end()))
                continue;
        }
        // Oldest first, and stopping at the first that cannot be had: the time examined never
        // passes a revision whose blocks were not taken.
        if (presi >= kMassimoVersioni) co_return fuori;
        // The 64 MiB cap is checked before each fetch, so one revision can carry the total past
        // it: 60 MiB taken plus a 10 MiB revision makes 70 MiB, and the walk stops before the
        // next. An early return leaves out the end marker, so the last entry's time is that of the
        // last revision fetched.
        RichiestaDrive r;
        r.percorso = "/drive/v3/files/" + id_ + "/revisions/" + rev.id;
        r.query = {{"alt", "media"}};
        QByteArray contenuto;
        try {
            contenuto = co_await chiedi(std::move(r));
        } catch (const std::exception&) {
            // A failed fetch ends the walk with the revisions before it, again without the end
            // marker.
            co_return fuori;
        }
        Byte byte(contenuto.begin(), contenuto.end());
        const std::string md5 = md5Esadecimale(byte);
        auto& visti = servizio_.conoscenza(id_).md5Visti;
        // Recording the names lets later walks and dimenticaVersioni skip downloading the same
        // content.
        if (!visti.contains(md5)) visti[md5] = nomiDi(byte);
        presi += byte.size();
        fuori.push_back({rev.quando, std::move(byte)});
    }
    // Everything up to the present content has been looked at.
    fuori.push_back({ultima.quando, {}});
    co_return fuori;
}

QCoro::Task<void> FileDrive::dimenticaVersioni(std::set<std::string> presenti) {
    RichiestaDrive elenco;
    elenco.percorso = "/drive/v3/files/" + id_ + "/revisions";
    elenco.query = {{"fields", "revisions(id,modifiedTime,md5Checksum)"}, {"pageSize", "200"}};
    const QByteArray corpo = co_await chiedi(std::move(elenco));
    std::vector<RevisioneDrive> revisioni = leggiRevisioni(testoDi(corpo));
    if (revisioni.empty()) co_return;
    // The list is not sorted here; the last one listed stands for the present content and is kept.
    revisioni.pop_back();
    for (const auto& rev : revisioni) {
        std::optional<std::set<std::string>> nomi;
        if (rev.md5) {
            const auto& visti = servizio_.conoscenza(id_).md5Visti;
            // Known names come from any earlier download with the same MD5; otherwise the revision
            // is fetched, and its names are stored under the MD5 of its bytes.
            if (const auto v = visti.find(*rev.md5); v != visti.end()) nomi = v->second;
        }
        try {
            if (!nomi) {
                RichiestaDrive r;
                r.percorso = "/drive/v3/files/" + id_ + "/revisions/" + rev.id;
                r.query = {{"alt", "media"}};
                const QByteArray contenuto = co_await chiedi(std::move(r));
                const Byte byte(contenuto.begin(), contenuto.end());
                nomi = nomiDi(byte);
                servizio_.conoscenza(id_).md5Visti[md5Esadecimale(byte)] = *nomi;
            }
            // A revision still holding a block lost since is what the sync takes it back from.
            if (!std::includes(presenti.begin(), presenti.end(), nomi->begin(), nomi->end()))
                continue;
            // Reached only when every recoverable name in the revision is in presenti, so deleting
            // it loses nothing the sync could take back.
            RichiestaDrive via;
            via.metodo = "DELETE";
            via.percorso = "/drive/v3/files/" + id_ + "/revisions/" + rev.id;
            co_await chiedi(std::move(via));
        } catch (const ErroreLuogo&) {
            // kept: it is looked at again the next time blocks are taken out
        }
    }
}

QCoro::Task<void> FileDrive::conSegnale(std::function<QCoro::Task<void>()>& lavoro) {
    const std::int64_t inizio = servizio_.orario().adessoMs();
    for (;;) {
        RichiestaDrive r;
        r.percorso = "/drive/v3/files/" + id_;
        r.query = {{"fields", "md5Checksum,appProperties"}};
        QByteArray corpo;
        bool sparito = false;
        try {
            corpo = co_await chiedi(std::move(r));
        } catch (const ErroreLuogo& e) {
            if (!nonTrovato(e)) throw;
            sparito = true;
        }
        if (sparito) {
            // A file that is gone has no signal to wait for: the job meets the same answer.
            co_await lavoro();
            co_return;
        }
        const MetadatiDrive m = leggiMetadati(testoDi(corpo));
        ConoscenzaFileDrive& c = servizio_.conoscenza(id_);
        c.lapideSegnata = m.proprieta.contains("tovrinLapide");
        const auto occupato = m.proprieta.find("tovrinOccupato");
        const std::optional<SegnaleOccupato> s =
            occupato == m.proprieta.end() ? std::nullopt : leggiSegnale(occupato->second);
        const std::int64_t ora = servizio_.orario().adessoMs();
        // Polling stops when there is no signal, when the signal carries this service's tag, when
        // it has expired, or when more than 30 s have passed since the start. With each wait
        // moving the clock exactly 2 s, polls run at 0, 2, …, 30 s; at 30 s the gap is not yet
        // over 30,000, so the poll at 32 s ends the loop and the signal is taken over.
        if (!s || s->tag == servizio_.tag() || s->scade <= ora || ora - inizio > kPresaSegnaleMs)
            break;
        co_await servizio_.orario().attendi(kPassoSegnale);
    }

    // The signal is set and the checksum read back in one request: what the job starts from
    // is the file as it was once the signal stood.
    RichiestaDrive accendi;
    // The PATCH overwrites any signal from another device that was taken over.
    accendi.metodo = "PATCH";
    accendi.percorso = "/drive/v3/files/" + id_;
    accendi.query = {{"fields", "md5Checksum,appProperties"}};
    const Json corpo = {
        {"appProperties",
         {{"tovrinOccupato",
           testoSegnale({servizio_.tag(), servizio_.orario().adessoMs() + kValiditaSegnaleMs})}}}};
    accendi.corpo = QByteArray::fromStdString(corpo.dump());
    accendi.tipo = "application/json; charset=UTF-8";
    const QByteArray risposta = co_await chiedi(std::move(accendi));
    {
        const MetadatiDrive m = leggiMetadati(testoDi(risposta));
        ConoscenzaFileDrive& c = servizio_.conoscenza(id_);
        c.md5Noto = m.md5;
        c.quandoNoto = servizio_.orario().adessoMs();
        // Without a checksum, the next leggi downloads.
        c.rileggi = !m.md5.has_value();
        c.lapideSegnata = m.proprieta.contains("tovrinLapide");
        c.segnaleAcceso = true;
        // dentroBlocco makes leggi trust md5Noto for the whole job, with no 1500 ms limit.
        c.dentroBlocco = true;
    }

    // The job's error is held so that dentroBlocco and the signal are cleared before it is
    // rethrown.
    std::exception_ptr errore;
    try {
        co_await lavoro();
    } catch (...) {
        errore = std::current_exception();
    }
    servizio_.conoscenza(id_).dentroBlocco = false;
    // Still set only if the job did not clear it through riscrivi or sostituisci.
    if (servizio_.conoscenza(id_).segnaleAcceso) {
        try {
            RichiestaDrive spegni;
            spegni.metodo = "PATCH";
            spegni.percorso = "/drive/v3/files/" + id_;
            spegni.query = {{"fields", "id"}};
            spegni.corpo = QByteArray::fromStdString(
                Json{{"appProperties", {{"tovrinOccupato", nullptr}}}}.dump());
            spegni.tipo = "application/json; charset=UTF-8";
            co_await chiedi(std::move(spegni));
        } catch (const std::exception&) {
            // It lapses in two minutes.
        }
        servizio_.conoscenza(id_).segnaleAcceso = false;
    }
    if (errore) std::rethrow_exception(errore);
}

// serratura.esegui orders jobs on this file within the process; the signal orders them across
// devices. The lambda takes lavoro by reference, which stays valid because conBlocco awaits the
// whole run.
QCoro::Task<void> FileDrive::conBlocco(std::function<QCoro::Task<void>()> lavoro) {
    std::function<QCoro::Task<void>()> dentro = [&]() -> QCoro::Task<void> {
        co_await conSegnale(lavoro);
    };
    co_await servizio_.conoscenza(id_).serratura.esegui(std::move(dentro));
}

}  // namespace tovrin
