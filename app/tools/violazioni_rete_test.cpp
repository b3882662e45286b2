/*
 * Drives violazioniNote against ServerViolazioni, a local server whose risponde callback picks the
 * answer for each path and which records every request line and header. aspetta runs each task to
 * its end. The tests cover which paths are asked and in what order, what a request carries, and
 * the empty case. They also cover leave from the setting, each kind of failure with its cause and
 * text, the timeout on a hand-moved clock and on the real one, cancelling, and the address taken
 * from the environment. The cases that set a reply's third field to true are the ones waiting on
 * an answer that doesn't come.
 */
#include "app/tools/violazioni_rete.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QTimer>
#include <algorithm>
#include <cctype>

#include "app/settings/impostazioni.h"
#include "app/tools/server_prova.h"
#include "core/bunch/orario.h"
#include "testing/aspetta.h"

namespace tovrin {
namespace {

using test::aspetta;
using test::ServerViolazioni;
using ::testing::HasSubstr;

// Hashes the password's bytes exactly as given.
VoceViolazioni voce(std::string chiave, std::string_view password) {
    return {std::move(chiave),
            ImprontaViolazioni(
                {reinterpret_cast<const std::uint8_t*>(password.data()), password.size()})};
}

// Keeps the given order, which sets the order in which prefixes are asked.
std::vector<VoceViolazioni> voci(std::initializer_list<std::pair<const char*, const char*>> l) {
    std::vector<VoceViolazioni> v;
    for (const auto& [chiave, password] : l)
        v.push_back(voce(chiave, password));
    return v;
}

// Only the address is set, to the local server, and every other option keeps its default.
OpzioniViolazioni verso(const ServerViolazioni& server) {
    OpzioniViolazioni o;
    o.indirizzo = server.indirizzo();
    return o;
}

// HTTP header names are case-insensitive, so every search is done on lower case.
std::string minuscolo(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}

// "password" → 5BAA6…, "123456" → 7C4A8…, "pw2001" and "pw2501" share DC0A5.
TEST(ViolazioniRete, OnlyTheFiveDigitsLeaveOncePerPrefix) {
    ServerViolazioni server;
    server.risponde = [](const std::string& percorso) {
        ServerViolazioni::Risposta r;
        // The 5BAA6 answer has the real line for "password" and a padding line with another
        // suffix.
        if (percorso == "/range/5BAA6")
            r.corpo =
                "1E4C9B93F3F0682250B6CF8331B7EE68FD8:9545824\r\n"
                "0000000000000000000000000000000000A:0\r\n";
        if (percorso == "/range/DC0A5")
            r.corpo =
                "57B817B98AB3A598850A5F234D92E89138D1:0\r\n"  // padding for pw2501
                "5411C0E50F210B61C9B5287F642349ADE0F:2\r\n";
        if (percorso == "/range/7C4A8") r.corpo = "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF:3\r\n";
        return r;
    };
    std::vector<std::pair<std::size_t, std::size_t>> progressi;
    OpzioniViolazioni o = verso(server);
    o.progresso = [&](std::size_t fatte, std::size_t totali) {
        progressi.emplace_back(fatte, totali);
    };
    // "a" and "c" share a password, so one answer serves both.
    const auto volte = aspetta(violazioniNote(PermessoViolazioni::chiestoDallUtente(),
                                              voci({{"a", "password"},
                                                    {"b", "pw2001"},
                                                    {"c", "password"},
                                                    {"d", "123456"},
                                                    {"e", "pw2501"}}),
                                              o));

    EXPECT_EQ(volte, (std::map<std::string, std::uint64_t>{
                         {"a", 9545824}, {"b", 2}, {"c", 9545824}, {"d", 0}, {"e", 0}}));
    // Five entries but three distinct prefixes give exactly three requests, in first-appearance
    // order.
    ASSERT_EQ(server.richieste.size(), 3u);
    const std::vector<std::string> attesi = {"/range/5BAA6", "/range/DC0A5", "/range/7C4A8"};
    for (std::size_t i = 0; i < attesi.size(); ++i) {
        const auto& r = server.richieste[i];
        EXPECT_EQ(r.riga, "GET " + attesi[i] + " HTTP/1.1");
        EXPECT_THAT(minuscolo(r.testa), HasSubstr("add-padding: true"));
        // Neither a password nor the rest of a digest is in anything sent.
        for (const char* segreto : {"password", "pw2001", "123456", "1E4C9B", "5411C0", "D09CA3"}) {
            EXPECT_EQ(minuscolo(r.riga + r.testa).find(minuscolo(segreto)), std::string::npos)
                << segreto;
        }
        // These checks rely on the manual cookie and credential attributes set in chiedi.
        EXPECT_EQ(minuscolo(r.testa).find("cookie"), std::string::npos);
        EXPECT_EQ(minuscolo(r.testa).find("authorization"), std::string::npos);
    }
    // One progress call per request, each with the total of three.
    EXPECT_EQ(progressi,
              (std::vector<std::pair<std::size_t, std::size_t>>{{1, 3}, {2, 3}, {3, 3}}));
}

TEST(ViolazioniRete, NothingToCheckSendsNothing) {
    ServerViolazioni server;
    // An empty list returns an empty map and opens no connection.
    const auto volte =
        aspetta(violazioniNote(PermessoViolazioni::chiestoDallUtente(), {}, verso(server)));
    EXPECT_TRUE(volte.empty());
    EXPECT_TRUE(server.richieste.empty());
}

// Leave comes from the setting only while it is on.
TEST(ViolazioniRete, LeaveFromTheSetting) {
    Impostazioni impostazioni("it");
    // A fresh Impostazioni has the setting off, so no permission is given.
    EXPECT_FALSE(PermessoViolazioni::daImpostazioni(impostazioni));
    impostazioni.imposta("violazioni", true);
    EXPECT_TRUE(PermessoViolazioni::daImpostazioni(impostazioni));
}

TEST(ViolazioniRete, AFailureEndsTheCheckWithItsText) {
    using Causa = ErroreViolazioni::Causa;
    struct Caso {
        const char* nome;
        int stato;
        std::string indirizzo;  // the server's when empty
        Causa causa;
        std::string testo;
    };
    ServerViolazioni server;
    // A port nobody listens on: a server opened and closed at once.
    std::string chiuso;
    {
        ServerViolazioni breve;
        chiuso = breve.indirizzo();
    }
    // Each status answer throws risposta. The closed port throws rete with Qt's error text after
    // the prefix, and the file address throws rete before any request is made.
    const Caso casi[] = {
        {"unavailable", 503, "", Causa::risposta, "Have I Been Pwned ha risposto 503"},
        {"not found", 404, "", Causa::risposta, "Have I Been Pwned ha risposto 404"},
        {"too many requests", 429, "", Causa::risposta, "Have I Been Pwned ha risposto 429"},
        {"nobody listening", 200, chiuso, Causa::rete, "Have I Been Pwned non raggiungibile: "},
        {"a file address", 200, "file:///etc/", Causa::rete,
         "Indirizzo di Have I Been Pwned non valido: file:///etc/"},
    };
    for (const auto& c : casi) {
        server.richieste.clear();
        // Every path gets the case's status, with an empty body.
        server.risponde = [&](const std::string&) {
            return ServerViolazioni::Risposta{c.stato, "", false};
        };
        OpzioniViolazioni o = verso(server);
        if (!c.indirizzo.empty()) o.indirizzo = c.indirizzo;
        try {
            aspetta(violazioniNote(PermessoViolazioni::chiestoDallUtente(),
                                   voci({{"a", "password"}, {"b", "123456"}}), o));
            // Reached only if no ErroreViolazioni was thrown.
            ADD_FAILURE() << c.nome << ": no error";
        } catch (const ErroreViolazioni& e) {
            EXPECT_EQ(e.causa(), c.causa) << c.nome;
            EXPECT_THAT(e.what(), HasSubstr(c.testo)) << c.nome;
        }
        // The first failure ends it: the second prefix is never asked.
        EXPECT_LE(server.richieste.size(), 1u) << c.nome;
    }
}

// The answer that never comes fails at the 15 seconds of the clock, moved by hand.
TEST(ViolazioniRete, NoAnswerInTimeFails) {
    ServerViolazioni server;
    server.risponde = [](const std::string&) { return ServerViolazioni::Risposta{200, "", true}; };
    OrarioManuale orario;
    bool scaduto = false;
    server.allaRichiesta = [&](const ServerViolazioni::Richiesta&) {
        // Deferred to the event loop so the clock moves only after the request has reached the
        // server.
        QTimer::singleShot(0, [&] {
            // Moves the clock to 14999 ms, just short of the default wait.
            orario.avanza(kAttesaViolazioni - std::chrono::milliseconds(1));
            // Not yet: one millisecond short.
            QTimer::singleShot(20, [&] {
                scaduto = true;
                orario.avanza(std::chrono::milliseconds(1));
            });
        });
    };
    OpzioniViolazioni o = verso(server);
    o.orario = &orario;
    try {
        aspetta(violazioniNote(PermessoViolazioni::chiestoDallUtente(),
                               voci({{"a", "password"}, {"b", "123456"}}), o));
        ADD_FAILURE() << "no error";
    } catch (const ErroreViolazioni& e) {
        EXPECT_TRUE(scaduto);
        EXPECT_EQ(e.causa(), ErroreViolazioni::Causa::tempo);
        // secondi(15000) gives "15".
        EXPECT_STREQ(e.what(), "Have I Been Pwned non ha risposto entro 15 secondi.");
    }
    EXPECT_EQ(server.richieste.size(), 1u);
    // No alarm is left waiting on the clock after the failure.
    EXPECT_EQ(orario.inAttesa(), 0u);
}

// The same on the system clock, with a short wait.
TEST(ViolazioniRete, TheWaitIsTheCallers) {
    ServerViolazioni server;
    server.risponde = [](const std::string&) { return ServerViolazioni::Risposta{200, "", true}; };
    OpzioniViolazioni o = verso(server);
    // 100 ms rounds up to "1 secondi" in the message.
    o.attesaMassima = std::chrono::milliseconds(100);
    try {
        aspetta(
            violazioniNote(PermessoViolazioni::chiestoDallUtente(), voci({{"a", "password"}}), o));
        ADD_FAILURE() << "no error";
    } catch (const ErroreViolazioni& e) {
        EXPECT_EQ(e.causa(), ErroreViolazioni::Causa::tempo);
        EXPECT_THAT(e.what(), HasSubstr("entro 1 secondi"));
    }
}

TEST(ViolazioniRete, CancelStopsTheRequestInFlight) {
    ServerViolazioni server;
    server.risponde = [](const std::string&) { return ServerViolazioni::Risposta{200, "", true}; };
    auto annulla = std::make_shared<AnnullaViolazioni>();
    // The cancel fires while the first request is in flight on the server.
    server.allaRichiesta = [&](const ServerViolazioni::Richiesta&) { annulla->annulla(); };
    OpzioniViolazioni o = verso(server);
    o.annulla = annulla;
    try {
        aspetta(violazioniNote(PermessoViolazioni::chiestoDallUtente(),
                               voci({{"a", "password"}, {"b", "123456"}}), o));
        ADD_FAILURE() << "no error";
    } catch (const ErroreViolazioni& e) {
        EXPECT_EQ(e.causa(), ErroreViolazioni::Causa::annullato);
    }
    // Only the first prefix was asked. The loop never reached the second.
    EXPECT_EQ(server.richieste.size(), 1u);

    // Cancelled before it starts: nothing leaves.
    server.richieste.clear();
    auto prima = std::make_shared<AnnullaViolazioni>();
    // Already cancelled, so the check in the loop throws before any request.
    prima->annulla();
    o.annulla = prima;
    EXPECT_THROW(aspetta(violazioniNote(PermessoViolazioni::chiestoDallUtente(),
                                        voci({{"a", "password"}}), o)),
                 ErroreViolazioni);
    EXPECT_TRUE(server.richieste.empty());
}

TEST(ViolazioniRete, AddressFromTheEnvironment) {
    struct Caso {
        const char* valore;
        std::string atteso;
    };
    // Unset and empty both fall back to the default address, and a missing trailing slash is
    // added.
    const Caso casi[] = {
        {nullptr, std::string(kIndirizzoViolazioni)},
        {"", std::string(kIndirizzoViolazioni)},
        {"http://127.0.0.1:9/range/", "http://127.0.0.1:9/range/"},
        {"http://127.0.0.1:9/range", "http://127.0.0.1:9/range/"},
    };
    for (const auto& c : casi) {
        if (c.valore)
            setenv("TOVRIN_PWNED_URL", c.valore, 1);
        else
            unsetenv("TOVRIN_PWNED_URL");
        EXPECT_EQ(indirizzoViolazioni(), c.atteso);
    }
    // Removes the variable so later code in the process sees the default.
    unsetenv("TOVRIN_PWNED_URL");
}

}  // namespace
}  // namespace tovrin
