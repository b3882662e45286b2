#include "app/google/google_drive.h"

#include <gtest/gtest.h>

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTcpServer>
#include <QTemporaryDir>

#include "app/custode/prova_custode.h"
#include "core/bunch/cassaforte.h"
#include "core/bunch/cassaforte_prova.h"
#include "replication/drive/protocollo_drive.h"
#include "replication/places/errori_luogo.h"
#include "testing/aspetta.h"
#include "testing/drive_finto/drive_finto.h"

namespace tovrin {
namespace {

// Listening on port 0 lets the system pick a free port; the socket closes when s goes out of
// scope, leaving the number for the sign-in listener configured with it.
quint16 portaLibera() {
    QTcpServer s;
    s.listen(QHostAddress::LocalHost, 0);
    return s.serverPort();
}

// Google's sign-in and Drive faked on 127.0.0.1, and a browser that follows Google's redirect
// back to the loopback listener, as a person who signs in.
class ConDrive : public ::testing::Test {
  protected:
    // Authorization, token and revoke sit under the fake's root, and the API is the root itself.
    ConDrive() {
        EXPECT_TRUE(google.ascolta());
        EXPECT_TRUE(cartella.isValid());
        configurazione.clientId = "client";
        configurazione.clientSecret = "segreto";
        configurazione.autorizzazione = google.radice() + "/o/oauth2/v2/auth";
        configurazione.token = google.radice() + "/token";
        configurazione.revoca = google.radice() + "/revoke";
        configurazione.api = google.radice();
        configurazione.porta = portaLibera();
        archivio = std::make_unique<ArchivioRegistro>(cartella.path().toStdString());
        registro = std::make_unique<Registro>(*archivio);
        drive = std::make_unique<GoogleDrive>(
            configurazione, portachiavi, *archivio, orarioDiSistema(),
            [this](const std::string& indirizzo, const std::optional<std::string>&) {
                // Counts the sign-in pages opened; the test uses it to show that later requests
                // never needed a second sign-in. The account hint is ignored.
                ++browser;
                QNetworkRequest r(QUrl(QString::fromStdString(indirizzo)));
                // NoLessSafeRedirectPolicy follows the fake's redirect to the http loopback
                // listener, because the fake itself is plain http too.
                r.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                               QNetworkRequest::NoLessSafeRedirectPolicy);
                QNetworkReply* risposta = rete.get(r);
                // The reply deletes itself once finished and its body is never read: only the
                // redirect's arrival at the listener matters.
                QObject::connect(risposta, &QNetworkReply::finished, risposta,
                                 &QObject::deleteLater);
            });
        drive->collega(fabbrica);
    }

    // The account is mixed-case so the test can check that addresses come back lowercased.
    DriveFinto google{"Anna@Example.com"};
    QTemporaryDir cartella;
    ConfigurazioneGoogle configurazione;
    test::PortachiaviFinto portachiavi;
    QNetworkAccessManager rete;
    int browser = 0;
    std::unique_ptr<ArchivioRegistro> archivio;
    std::unique_ptr<Registro> registro;
    Fabbrica fabbrica;
    std::unique_ptr<GoogleDrive> drive;
};

// Returns the message of the exception the task throws, or an empty string when it completes, so
// an unexpected success fails the comparison.
std::string erroreDi(QCoro::Task<RiferimentoLuogo> t) {
    try {
        test::aspetta(std::move(t));
    } catch (const std::exception& e) {
        return e.what();
    }
    return "";
}

TEST_F(ConDrive, ABunchMadeOnDriveIsFoundAgainByItsLinkOnlyWhereItHoldsOne) {
    // With no account, accedi goes through the account chooser, and the answer is the fake's
    // account in lowercase.
    EXPECT_EQ(test::aspetta(drive->accedi(std::nullopt)), "anna@example.com");
    EXPECT_EQ(browser, 1);
    EXPECT_EQ(drive->accountNoti(*registro), std::vector<std::string>{"anna@example.com"});

    const RiferimentoLuogo nuova =
        test::aspetta(drive->nuovaReplica("Anna@Example.com", "Casa al mare"));
    EXPECT_EQ(nuova.tipo, "drive");
    EXPECT_EQ(nuova.descrizione, "Google Drive (anna@example.com) · Casa-al-mare.tovrin");
    EXPECT_EQ(nuova.account, "anna@example.com");
    EXPECT_TRUE(nuova.inUnFile());
    // Nothing in it yet: a link to it names no Bunch.
    EXPECT_EQ(erroreDi(drive->replicaEsistente("anna@example.com", nuova.rif)),
              "Con quell'ID su Drive non c'è un Bunch tovrin (o tovrin non ha accesso a quel "
              "file).");

    // The replica is opened through the factory linked in the fixture, and creating a Bunch
    // labelled "Casa al mare" gives it the header replicaEsistente looks for.
    std::shared_ptr<Luogo> luogo = fabbrica.apri(nuova);
    test::aspetta(Cassaforte::crea(luogo, BufferSicuro::daTesto("Tr3no-Viola-Lampada!"),
                                   test::opzioni("Casa al mare")));
    // The link is wrapped in prose with a query string so the identifier has to be picked out of
    // pasted text.
    const std::string messaggio =
        "Ecco il Bunch: " + linkDrive(nuova.rif, false) + "?usp=sharing ciao";
    const RiferimentoLuogo trovata =
        test::aspetta(drive->replicaEsistente("anna@example.com", messaggio));
    EXPECT_EQ(trovata.rif, nuova.rif);
    // nuovaReplica described the file as "Casa-al-mare.tovrin"; once a header exists, the
    // description uses the label as written.
    EXPECT_EQ(trovata.descrizione, "Google Drive (anna@example.com) · Casa al mare");
    // The renewal kept from the first sign-in served every request since.
    EXPECT_EQ(browser, 1);

    // The first text is not an identifier at all; the second looks like one but names no file, so
    // it gets the same message as the empty replica.
    EXPECT_EQ(erroreDi(drive->replicaEsistente("anna@example.com", "non è un link")),
              kNonUnIdDrive);
    EXPECT_EQ(erroreDi(drive->replicaEsistente("anna@example.com", "1NessunFileConQuestoId")),
              "Con quell'ID su Drive non c'è un Bunch tovrin (o tovrin non ha accesso a quel "
              "file).");

    // With the only account forgotten, nothing is known any more.
    test::aspetta(drive->dimentica("anna@example.com"));
    EXPECT_TRUE(drive->accountNoti(*registro).empty());
}

}  // namespace
}  // namespace tovrin
