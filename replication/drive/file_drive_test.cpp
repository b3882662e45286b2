/*
 * Tests FileDrive, wrapped in LuogoFile, against DriveFinto, a fake Drive server that listens for
 * the client's requests, with a manual clock. FonteFinta hands out tokens and marks each one valid
 * in the fake. conOrario runs a task by pumping Qt events and moving the clock on whenever
 * something waits on it, so long pauses take no real time. The fixture builds files with revision
 * histories as other devices would leave them. It also counts the requests the fake received,
 * which is how the tests check that checksums stand in for downloads.
 */
#include "replication/drive/file_drive.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <algorithm>

#include "core/logins/tempo.h"
#include "replication/drive/luogo_drive.h"
#include "replication/drive/protocollo_drive.h"
#include "replication/places/errori_luogo.h"
#include "replication/places/luogo_file.h"
#include "replication/places/test_file.h"
#include "testing/aspetta.h"
#include "testing/drive_finto/drive_finto.h"

namespace tovrin {
namespace {

using namespace std::chrono_literals;
using test::byte;

// The device's sign-in, answering with tokens the fake accepts.
class FonteFinta : public FonteToken {
  public:
    explicit FonteFinta(DriveFinto& drive) : drive_(drive) {}
    int rinnovi = 0;
    int consensi = 0;
    bool puoRinnovare = true;
    std::int64_t scadeTra = 3600;
    std::string account = "anna@example.com";

    // Renewal is always reported as available; puoRinnovare decides whether rinnova then succeeds
    // or throws.
    QCoro::Task<bool> rinnovoDisponibile() override { co_return true; }
    QCoro::Task<Token> rinnova(std::string chi) override {
        if (!puoRinnovare) throw Errore("Nessun permesso salvato per questo account (permesso).");
        ++rinnovi;
        co_return nuovo(chi);
    }
    QCoro::Task<Token> consenso(std::optional<std::string>, bool) override {
        ++consensi;
        co_return nuovo(account);
    }

  private:
    Token nuovo(const std::string& chi) {
        // The token text counts all tokens issued so far, so each new one differs, and the fake
        // accepts it under that text.
        const std::string t = "fonte-" + std::to_string(rinnovi + consensi);
        drive_.token[t] = true;
        return {BufferSicuro::daTesto(t), scadeTra, chi};
    }
    DriveFinto& drive_;
};

// Runs a task to its end, moving the manual clock on whenever the task waits on it.
template <typename T>
T conOrario(QCoro::Task<T> compito, OrarioManuale& orario, std::chrono::milliseconds passo) {
    bool finito = false;
    std::exception_ptr errore;
    std::optional<T> esito;
    // Errors are caught inside the wrapper so that the loop below always ends, and the error is
    // rethrown on the test's own stack.
    auto avvolto = [&](QCoro::Task<T> t) -> QCoro::Task<void> {
        try {
            esito = co_await std::move(t);
        } catch (...) {
            errore = std::current_exception();
        }
        finito = true;
    };
    auto tutto = avvolto(std::move(compito));
    while (!finito) {
        // Events are handled in 5 ms slices; the clock moves by passo only while something waits
        // on it, so a run with no waits leaves it still.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        if (!finito && orario.inAttesa() > 0) orario.avanza(passo);
    }
    if (errore) std::rethrow_exception(errore);
    return std::move(*esito);
}

// The fake, listening before anyone asks for its address.
struct DriveInAscolto : DriveFinto {
    // Listening starts in the constructor because the fixture's ServizioDrive reads drive.radice()
    // while it is built, right after this member.
    explicit DriveInAscolto(OrarioManuale& orario)
        : DriveFinto("anna@example.com", [&orario] { return orario.adessoMs(); }) {
        EXPECT_TRUE(ascolta());
    }
};

class Drive : public ::testing::Test {
  protected:
    // A Drive file holding `contenuto`, as another device left it.
    std::string fileCon(const Byte& contenuto) {
        const std::string id = drive.nuovoId();
        DriveFinto::File f;
        f.nome = "Casa.tovrin";
        f.tipoMime = "application/octet-stream";
        f.genitori = {"root"};
        // The file starts with one revision, r0, dated at the current clock time.
        f.revisioni.push_back({"r0", orario.adessoMs(),
                               QByteArray(reinterpret_cast<const char*>(contenuto.data()),
                                          qsizetype(contenuto.size()))});
        drive.file[id] = std::move(f);
        return id;
    }
    void aggiungiRevisione(const std::string& id, const Byte& contenuto, std::string rev) {
        drive.file[id].revisioni.push_back(
            {std::move(rev), orario.adessoMs(),
             QByteArray(reinterpret_cast<const char*>(contenuto.data()),
                        qsizetype(contenuto.size()))});
    }
    // With alt null any query matches; with alt given, only requests carrying that value count, so
    // "media" tells downloads apart from metadata reads.
    std::size_t contaRichieste(const std::string& metodo, const std::string& percorso,
                               const char* alt = nullptr) const {
        return std::size_t(
            std::count_if(drive.richieste.begin(), drive.richieste.end(), [&](const auto& r) {
                return r.metodo == metodo && r.percorso == percorso &&
                       (!alt || (r.query.count("alt") && r.query.at("alt") == alt));
            }));
    }
    std::unique_ptr<LuogoFile> luogo(ServizioDrive& s, const std::string& id) {
        // puoChiedere returns false, so no sign-in prompt is allowed for these replicas.
        return std::make_unique<LuogoFile>(
            std::make_unique<FileDrive>(s, id, "Google Drive · Casa", "anna@example.com",
                                        [] { return false; }),
            orario);
    }

    // The order of the members matters: the clock exists before the fake reads it, and the fake
    // listens before servizio takes its root.
    OrarioManuale orario;
    DriveInAscolto drive{orario};
    FonteFinta fonte{drive};
    ServizioDrive servizio{fonte, drive.radice(), orario};
};

Byte conTestata() {
    // The smallest content used as a replica here: a single tovrin.json block.
    return test::Costruttore().blocco("tovrin.json", R"({"id":"b"})").file();
}

TEST_F(Drive, AWriteIsReadBackFromTheUploadsChecksumAndOtherDevicesSeeIt) {
    const std::string id = fileCon(conTestata());
    auto a = luogo(servizio, id);
    EXPECT_EQ(test::aspetta(a->scriviMolti({{"seg/uno", byte("1")}})), 1u);
    // The upload's checksum stood for reading the file back: one download, the first.
    EXPECT_EQ(contaRichieste("GET", "/drive/v3/files/" + id, "media"), 1u);
    // Two revisions: r0 and the upload.
    EXPECT_EQ(drive.file[id].revisioni.size(), 2u);
    // The signal was set, then cleared by the upload itself.
    EXPECT_FALSE(drive.file[id].proprieta.contains("tovrinOccupato"));

    // Read again now: the checksum is trusted for a moment, then asked, and nothing changed.
    EXPECT_TRUE(test::aspetta(a->leggi("seg/uno")));
    // 2 s is past the 1500 ms trust, and rinfresca forces the question anyway; the checksum has
    // not changed, so downloads stay at one.
    orario.avanza(2s);
    a->rinfresca();
    EXPECT_EQ(*test::aspetta(a->leggi("seg/uno")), byte("1"));
    EXPECT_EQ(contaRichieste("GET", "/drive/v3/files/" + id, "media"), 1u);

    FonteFinta altraFonte{drive};
    // A second ServizioDrive holds no knowledge shared with the first, as another device would.
    ServizioDrive altro{altraFonte, drive.radice(), orario};
    auto b = luogo(altro, id);
    EXPECT_EQ(*test::aspetta(b->leggi("seg/uno")), byte("1"));
    EXPECT_EQ(test::aspetta(b->scriviMolti({{"seg/due", byte("2")}})), 1u);
    // Asked to look afresh (an alignment), the first device does so at once.
    a->rinfresca();
    EXPECT_EQ(*test::aspetta(a->leggi("seg/due")), byte("2"));
}

TEST_F(Drive, AnotherWritersSignalIsWaitedOutInStepsAndTakenOverAfterThirtySeconds) {
    const std::string id = fileCon(conTestata());
    // Another tag's signal, expiring two minutes from now.
    drive.file[id].proprieta["tovrinOccupato"] =
        "altro123|" + std::to_string(orario.adessoMs() + 120'000);
    const std::int64_t inizio = orario.adessoMs();
    auto a = luogo(servizio, id);
    // A 2 s step matches kPassoSegnale, so each poll's wait costs exactly one step.
    EXPECT_EQ(conOrario(a->scriviMolti({{"seg/uno", byte("1")}}), orario, 2000ms), 1u);
    const std::int64_t atteso = orario.adessoMs() - inizio;
    // The takeover lands past the 30 s limit: at 32 s with this step, after 17 metadata polls,
    // which is at least the 16 checked.
    EXPECT_GT(atteso, 30'000);
    EXPECT_LE(atteso, 34'000);
    EXPECT_GE(contaRichieste("GET", "/drive/v3/files/" + id), 16u);
    // Taken over, the signal was then cleared by the write.
    EXPECT_FALSE(drive.file[id].proprieta.contains("tovrinOccupato"));

    // A signal whose two minutes have passed is no signal at all.
    drive.file[id].proprieta["tovrinOccupato"] =
        "altro123|" + std::to_string(orario.adessoMs() - 1);
    const std::int64_t poi = orario.adessoMs();
    EXPECT_EQ(conOrario(a->scriviMolti({{"seg/due", byte("2")}}), orario, 2000ms), 1u);
    // An expired signal is taken at once, so the clock does not move.
    EXPECT_EQ(orario.adessoMs(), poi);
}

TEST_F(Drive, BlocksAnotherDeviceOverwroteComeBackFromTheRevisions) {
    const Byte base = conTestata();
    const std::string id = fileCon(base);
    // Seven writers each left a block that the next upload lost; two revisions fail to come.
    for (int i = 1; i <= 7; ++i) {
        orario.avanza(1min);
        aggiungiRevisione(id,
                          test::Costruttore()
                              .blocco("tovrin.json", R"({"id":"b"})")
                              .blocco("seg/perso" + std::to_string(i), std::to_string(i))
                              .file(),
                          "v" + std::to_string(i));
    }
    // ultima brings the file back to base, so every perso block is missing from the present
    // content.
    orario.avanza(1min);
    aggiungiRevisione(id, base, "ultima");
    // Downloads of v4 and v6 answer 500.
    std::set<std::string> guasti = {"v4", "v6"};
    drive.primaDi = [&](const DriveFinto::Richiesta& r) -> std::optional<DriveFinto::Risposta> {
        for (const auto& g : guasti) {
            if (r.percorso.ends_with("/revisions/" + g))
                return DriveFinto::Risposta::con(500, "{}");
        }
        return std::nullopt;
    };
    auto a = luogo(servizio, id);
    LuogoFile::BlocchiPersi persi = test::aspetta(a->blocchiPersi(0));
    // Oldest first, up to the first that failed: the time examined stops before it.
    ASSERT_EQ(persi.blocchi.size(), 3u);
    EXPECT_EQ(persi.blocchi[0].nome, "seg/perso1");
    // v1, v2 and v3 gave the three blocks and v4 failed, so persi.ultima is v3's time:
    // revisioni[3], since r0 sits at index 0.
    EXPECT_EQ(persi.ultima, drive.file[id].revisioni[3].quando);

    // Starting after v3, v4 to v7 all come back, and the end marker carries ultima's time.
    guasti.clear();
    persi = test::aspetta(a->blocchiPersi(*persi.ultima));
    std::vector<std::string> nomi;
    for (const auto& b : persi.blocchi)
        nomi.push_back(b.nome);
    EXPECT_EQ(nomi,
              (std::vector<std::string>{"seg/perso4", "seg/perso5", "seg/perso6", "seg/perso7"}));
    EXPECT_EQ(persi.ultima, drive.file[id].revisioni.back().quando);
}

TEST_F(Drive, RevisionsAreFirstLookedAtFortyEightHoursBackAndKnownContentIsNotFetched) {
    const Byte base = conTestata();
    const std::string id = fileCon(base);
    aggiungiRevisione(id, test::Costruttore().blocco("seg/vecchio", "v").file(), "vecchia");
    // vecchia ends up 49 hours back, outside the 48-hour first look, and is never downloaded.
    orario.avanza(49h);
    const Byte conUno = test::Costruttore().blocco("seg/uno", "1").file();
    aggiungiRevisione(id, conUno, "recente");
    aggiungiRevisione(id, base, "ultima");
    auto a = luogo(servizio, id);
    LuogoFile::BlocchiPersi persi = test::aspetta(a->blocchiPersi(0));
    ASSERT_EQ(persi.blocchi.size(), 1u);
    EXPECT_EQ(persi.blocchi[0].nome, "seg/uno");
    EXPECT_EQ(contaRichieste("GET", "/drive/v3/files/" + id + "/revisions/vecchia", "media"), 0u);

    // Once the file holds that block, the revision is known and not downloaded again.
    test::aspetta(a->scriviMolti({{"seg/uno", byte("1")}}));
    // The present file now holds seg/uno, so the MD5 recorded for recente offers nothing new and
    // it is not fetched again.
    test::aspetta(a->blocchiPersi(0));
    EXPECT_EQ(contaRichieste("GET", "/drive/v3/files/" + id + "/revisions/recente", "media"), 1u);
}

TEST_F(Drive, ATombstoneLeavesOnlyTheLastRevisionAndRefusesLaterWrites) {
    const std::string id = fileCon(conTestata());
    auto a = luogo(servizio, id);
    test::aspetta(a->scriviMolti({{"seg/uno", byte("1")}}));
    const Byte lapide = fileLapide({{"formato", "tovrin-lapide/1"},
                                    {"bunch", "AAECAwQFBgcICQoLDA0ODw"},
                                    {"etichetta", "Casa"},
                                    {"quando", "2026-11-29T10:15:30.123Z"},
                                    {"dispositivo", "ab12cd34"},
                                    {"nomeDispositivo", "Portatile"},
                                    {"prova", "cHJvdmE"}});
    test::aspetta(a->sostituisciConLapide(lapide));
    // Only the tombstone's own revision is left.
    EXPECT_EQ(drive.file[id].revisioni.size(), 1u);
    EXPECT_TRUE(drive.file[id].proprieta.contains("tovrinLapide"));
    // Once the tombstone property is set, later writes fail with ErroreLapide.
    EXPECT_THROW(test::aspetta(a->scriviMolti({{"seg/due", byte("2")}})), ErroreLapide);
}

TEST_F(Drive, BlocksTakenOutOnPurposeLeaveTheRevisionsButThoseStillHoldingALostBlock) {
    const auto con = [](std::vector<std::string> nomi) {
        test::Costruttore c;
        c.blocco("tovrin.json", R"({"id":"b"})");
        for (const auto& n : nomi)
            c.blocco(n, n);
        return c.file();
    };
    const std::string id = fileCon(con({"rec/vecchia"}));
    aggiungiRevisione(id, con({"rec/vecchia", "seg/persa"}), "conPersa");
    aggiungiRevisione(id, con({"rec/vecchia", "seg/uno"}), "ultima");
    auto a = luogo(servizio, id);
    // riscriviSenza takes rec/vecchia out on purpose, and that block's absence alone keeps no
    // revision.
    EXPECT_EQ(test::aspetta(a->riscriviSenza({"rec/vecchia"})), 1u);
    std::vector<std::string> rimaste;
    for (const auto& r : drive.file[id].revisioni)
        rimaste.push_back(r.id);
    // The first and the one before the rewrite held nothing that is lost; the other keeps
    // seg/persa for the sync to take back.
    ASSERT_EQ(rimaste.size(), 2u);
    EXPECT_EQ(rimaste[0], "conPersa");
    // The removed block no longer reads.
    EXPECT_FALSE(test::aspetta(a->leggi("rec/vecchia")));
}

TEST_F(Drive, TokensNearTheirEndAreRenewedAndARefusedOneIsReplacedOnce) {
    fonte.scadeTra = 119;  // 59 s left once a minute has passed
    const std::string id = fileCon(conTestata());
    auto a = luogo(servizio, id);
    test::aspetta(a->leggi("tovrin.json"));
    // The first read needs one token, whether from consent or renewal.
    EXPECT_EQ(fonte.consensi + fonte.rinnovi, 1);
    orario.avanza(60s);
    a->rinfresca();
    test::aspetta(a->leggi("tovrin.json"));
    // A minute later only 59 s remain, and the token is renewed before the read.
    EXPECT_EQ(fonte.consensi + fonte.rinnovi, 2);

    // Drive refuses the token before its time: it is dropped and one new one is tried.
    for (auto& [t, buono] : drive.token)
        buono = false;
    orario.avanza(2s);
    a->rinfresca();
    // Every token now yields 401; chiedi drops it, obtains a new one and the read still succeeds,
    // with exactly one more token issued.
    EXPECT_TRUE(test::aspetta(a->leggi("tovrin.json")));
    EXPECT_EQ(fonte.consensi + fonte.rinnovi, 3);
}

TEST_F(Drive, SignInFollowsThePermissionsOfTheMoment) {
    const std::string id = fileCon(conTestata());
    fonte.puoRinnovare = false;
    // Nothing known yet and no prompt allowed: the replica waits for «Riprova ora».
    auto a = std::make_unique<LuogoFile>(
        std::make_unique<FileDrive>(servizio, id, "x", std::nullopt, [] { return false; }), orario);
    try {
        test::aspetta(a->leggi("tovrin.json"));
        ADD_FAILURE();
    } catch (const ErroreLuogo& e) {
        EXPECT_STREQ(e.what(), kAccessoDaRinnovare);
    }
    // Allowed: the user is asked; afterwards the account is renewed silently.
    auto b = std::make_unique<LuogoFile>(
        std::make_unique<FileDrive>(servizio, id, "x", "Anna@Example.com", [] { return true; }),
        orario);
    EXPECT_TRUE(test::aspetta(b->leggi("tovrin.json")));
    EXPECT_EQ(fonte.consensi, 1);
    // The account is kept in lower case, whatever case the replica gave.
    EXPECT_EQ(servizio.accesso().ultimo(), "anna@example.com");

    // Granted for another account than the replica's: refused, and nothing kept for it.
    fonte.account = "bruno@example.com";
    orario.avanza(2s);
    auto c = std::make_unique<LuogoFile>(
        std::make_unique<FileDrive>(servizio, id, "x", "carla@example.com", [] { return true; }),
        orario);
    try {
        test::aspetta(c->leggi("tovrin.json"));
        ADD_FAILURE();
    } catch (const ErroreLuogo& e) {
        EXPECT_NE(std::string(e.what()).find("è nel Google Drive di carla@example.com"),
                  std::string::npos);
    }
    // Only anna still has a token: the one granted for bruno was not kept.
    EXPECT_EQ(servizio.accesso().accountConToken(), std::vector<std::string>{"anna@example.com"});
}

TEST_F(Drive, RateLimitsAreWaitedOutThenReportedAsNetwork) {
    const std::string id = fileCon(conTestata());
    int rifiuti = 2;
    drive.primaDi = [&](const DriveFinto::Richiesta&) -> std::optional<DriveFinto::Risposta> {
        // The first two requests answer 403 with a rate-limit reason, and the fake then answers
        // normally.
        if (rifiuti-- > 0)
            return DriveFinto::Risposta::con(
                403, R"({"error":{"errors":[{"reason":"userRateLimitExceeded"}]}})");
        return std::nullopt;
    };
    auto b = std::make_unique<LuogoFile>(
        std::make_unique<FileDrive>(servizio, id, "x", std::nullopt, [] { return true; }), orario);
    // Two pauses, 1 s and 2 s, pass in conOrario's 1 s steps, and the third try succeeds.
    EXPECT_TRUE(conOrario(b->leggi("tovrin.json"), orario, 1000ms));

    rifiuti = 100;
    b->rinfresca();
    orario.avanza(2s);
    try {
        conOrario(b->leggi("tovrin.json"), orario, 1000ms);
        ADD_FAILURE();
    } catch (const ErroreLuogo& e) {
        // With 100 refusals, all five pauses (31 s) run out, and the sixth answer is raised as too
        // many requests.
        EXPECT_STREQ(e.what(), kDriveTroppeRichieste);
    }
}

TEST_F(Drive, AFolderReplicaOfTheEarlierFormatKeepsEachBlockInAFileWrittenOnlyWhenAbsent) {
    const std::string radice = drive.nuovoId();
    // A folder with one empty revision, the root of a replica in the earlier format, where
    // LuogoDrive keeps each block as a file of its own.
    drive.file[radice] = {"Casa", std::string(kTipoCartellaDrive), {"root"}, {}, {{"r", 0, {}}}};
    LuogoDrive a(servizio, radice, "Google Drive · Casa", "anna@example.com", [] { return false; });
    EXPECT_TRUE(test::aspetta(a.elenca("seg")).empty());
    EXPECT_FALSE(test::aspetta(a.leggi("tovrin.json")));
    EXPECT_TRUE(test::aspetta(a.scriviSeNonEsiste("tovrin.json", byte("T"))));
    EXPECT_TRUE(test::aspetta(a.scriviSeNonEsiste("seg/due", byte("2"))));
    // Never overwritten, whatever the new bytes.
    EXPECT_FALSE(test::aspetta(a.scriviSeNonEsiste("seg/due", byte("altro"))));
    // A path containing ".." is refused.
    EXPECT_THROW(test::aspetta(a.leggi("seg/../x")), ErroreLuogo);

    // Another device, knowing nothing cached, sees the same blocks.
    LuogoDrive b(servizio, radice, "Google Drive · Casa", "anna@example.com", [] { return false; });
    EXPECT_EQ(test::aspetta(b.elenca("seg")), std::vector<std::string>{"due"});
    EXPECT_EQ(*test::aspetta(b.leggi("seg/due")), byte("2"));
    EXPECT_EQ(test::aspetta(b.elenca("")), std::vector<std::string>{"tovrin.json"});
    // One subfolder "seg", made once.
    EXPECT_EQ(std::count_if(drive.file.begin(), drive.file.end(),
                            [](const auto& f) { return f.second.nome == "seg"; }),
              1);
}

}  // namespace
}  // namespace tovrin
