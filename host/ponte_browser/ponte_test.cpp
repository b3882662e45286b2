/*
 * Tests the browser bridge from end to end: the line and frame helpers, the choice of socket path,
 * the ServerPonte that answers JSON lines on a Unix socket, and the relay that turns the browser's
 * length-prefixed messages into those lines. The server tests run the Qt event loop by hand
 * through finche and drive time with OrarioManuale, so time limits fire only when a test advances
 * the clock. The Relay fixture runs eseguiRelay on its own thread between two pipes while the
 * server stays on the test thread, which is why risposta keeps running events while it waits.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLocalSocket>
#include <array>
#include <cstring>
#include <fstream>
#include <future>
#include <nlohmann/json.hpp>
#include <thread>

#include "core/bunch/orario.h"
#include "host/ponte_browser/cornici.h"
#include "host/ponte_browser/percorso_ponte.h"
#include "host/ponte_browser/relay.h"
#include "host/ponte_browser/server_ponte.h"
#include "replication/registry/prova_registro.h"

namespace tovrin {
namespace {

using json = nlohmann::json;

TEST(Cornici, LinesAreSplitWhereverTheBytesBreakAndBoundedInLength) {
    LettoreRighe l;
    EXPECT_TRUE(l.aggiungi("{\"a\":").empty());
    EXPECT_EQ(l.aggiungi("1}\r\n{\"b\":2}\n{\"c\""),
              (std::vector<std::string>{"{\"a\":1}", "{\"b\":2}"}));
    // What is left is {"c", four bytes held until a line end arrives; the \r before \n was dropped
    // from the first line.
    EXPECT_EQ(l.inSospeso(), 4U);

    // A line of exactly the limit passes; one byte more does not, and nothing after it.
    LettoreRighe limite;
    const std::string piena(kMassimoMessaggio, 'x');
    EXPECT_EQ(limite.aggiungi(piena + "\r\n").size(), 1U);
    // Exactly the limit with no line end is still allowed to wait.
    EXPECT_TRUE(limite.aggiungi(piena).empty());
    // The one byte "y" pushes the held line past the limit; the complete {} line after it is
    // discarded as well, and nothing more is kept.
    EXPECT_TRUE(limite.aggiungi("y\n{}\n").empty());
    EXPECT_TRUE(limite.troppoLunga());
    EXPECT_EQ(limite.inSospeso(), 0U);
}

TEST(Cornici, TheRelayCopiesTheBrowsersNumberIntoObjectAnswersOnly) {
    const struct {
        const char* messaggio;
        bool valido;
        json n;
    } messaggi[] = {
        {"", false, nullptr},
        {"{\"tipo\":", false, nullptr},
        {"{\"tipo\":\"stato\",\"n\":7}", true, 7},
        {"{\"tipo\":\"stato\"}", true, nullptr},
        {"[1,2]", true, nullptr},
    };
    // Empty and truncated text give no message, and n stays null whenever the message is not an
    // object that carries n.
    for (const auto& m : messaggi) {
        const MessaggioBrowser letto = leggiMessaggioBrowser(m.messaggio);
        EXPECT_EQ(letto.messaggio.has_value(), m.valido) << m.messaggio;
        EXPECT_EQ(letto.n, m.n) << m.messaggio;
    }
    EXPECT_EQ(rispostaPerBrowser("{\"a\":1}", 7), json({{"a", 1}, {"n", 7}}));
    // Only objects get n added; an array answer goes back unchanged.
    EXPECT_EQ(rispostaPerBrowser("[1]", 7), json::array({1}));
    EXPECT_EQ(rispostaPerBrowser("oops", "x"),
              json({{"errore", "risposta non valida"}, {"n", "x"}}));
    const std::string c = cornice("{}");
    // Four bytes of length header followed by the two bytes of the body.
    ASSERT_EQ(c.size(), 6U);
    std::array<std::uint8_t, 4> testa{};
    std::memcpy(testa.data(), c.data(), 4);
    EXPECT_EQ(lunghezzaCornice(testa), 2U);
}

TEST(PercorsoPonte, ThePrivateFolderIsNeverASharedOne) {
    const auto con = [](std::map<std::string, std::string> v) {
        return [v](const char* nome) -> std::optional<std::string> {
            const auto it = v.find(nome);
            return it == v.end() ? std::nullopt : std::optional(it->second);
        };
    };
    EXPECT_EQ(percorsoSocketDa(con({{"XDG_RUNTIME_DIR", "/run/user/1000"}, {"HOME", "/h"}})),
              "/run/user/1000/app.tovrin.desktop/tovrin-browser.sock");
    // A relative runtime folder is ignored, falling back to the data folder under HOME.
    EXPECT_EQ(percorsoSocketDa(con({{"XDG_RUNTIME_DIR", "relativa"}, {"HOME", "/h"}})),
              "/h/.local/share/app.tovrin.desktop/ponte/tovrin-browser.sock");
    // TOVRIN_DATI takes precedence even over a valid runtime folder.
    EXPECT_EQ(percorsoSocketDa(con({{"TOVRIN_DATI", "/d"}, {"XDG_RUNTIME_DIR", "/run/user/1"}})),
              "/d/ponte/tovrin-browser.sock");
    // TMPDIR alone gives nothing, so a shared temporary folder is never chosen.
    EXPECT_EQ(percorsoSocketDa(con({{"TMPDIR", "/tmp"}})), std::nullopt);
    // 201 bytes, more than sun_path can hold.
    EXPECT_FALSE(entraInIndirizzo("/" + std::string(200, 'x')));
}

// Runs the event loop until the condition holds or a few seconds pass.
bool finche(const std::function<bool()>& condizione) {
    QElapsedTimer t;
    t.start();
    // Slices of 10 ms for up to 5000 ms; the condition is checked once more at the end, so a late
    // success still counts.
    while (!condizione() && t.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return condizione();
}

class Ponte : public ::testing::Test {
  protected:
    // An answer the test controls: echoes the message, unless told to wait for ever.
    ServerPonte::Risponditore eco() {
        return [this](json m, std::function<bool()> atteso) -> QCoro::Task<json> {
            ricevuti.push_back(m);
            attesi.push_back(std::move(atteso));
            // On the manual clock this wait ends only when a test advances it by ten hours.
            if (m.value("aspetta", false)) co_await orario.attendi(std::chrono::hours(10));
            // numero is how many messages this fixture has received in total, so it keeps counting
            // across connections and server restarts.
            co_return json{{"eco", m}, {"numero", ricevuti.size()}};
        };
    }
    std::unique_ptr<ServerPonte> server() {
        auto s = std::make_unique<ServerPonte>(percorso, eco(), orario);
        EXPECT_EQ(s->avvia(), ServerPonte::Avvio::inAscolto) << s->errore();
        return s;
    }

    // A connection that writes lines and reads them back while the loop runs.
    struct Cliente {
        explicit Cliente(const std::string& percorso) {
            socket.connectToServer(QString::fromStdString(percorso));
            // Spins the event loop until connected so that later writes go to a live socket.
            finche([&] { return socket.state() == QLocalSocket::ConnectedState; });
        }
        void scrivi(const std::string& testo) {
            socket.write(testo.data(), static_cast<qint64>(testo.size()));
        }
        std::optional<json> leggi() {
            finche([&] {
                return socket.canReadLine() || socket.state() != QLocalSocket::ConnectedState;
            });
            // A closed connection with no full line in it reads as nothing.
            if (!socket.canReadLine()) return std::nullopt;
            return json::parse(socket.readLine().toStdString());
        }
        QLocalSocket socket;
    };

    test::CartellaTemporanea cartella;
    // The ponte folder does not exist yet; avvia creates it through preparaCartellaPonte.
    const std::string percorso = cartella.percorso() + "/ponte/tovrin-browser.sock";
    OrarioManuale orario;
    std::vector<json> ricevuti;
    std::vector<std::function<bool()>> attesi;
};

TEST_F(Ponte, RequestsOfOneConnectionAreAnsweredInOrderAndTheSocketIsTheUsersAlone) {
    auto s = server();
    struct stat st {};
    ASSERT_EQ(::stat(percorso.c_str(), &st), 0);
    // Mode 0600 comes from the chmod that avvia does between bind and listen.
    EXPECT_EQ(st.st_mode & 0777, 0600U);
    ASSERT_EQ(::stat((cartella.percorso() + "/ponte").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700U);

    Cliente c(percorso);
    c.scrivi("{\"a\":1}\n{\"a\":2}\r\nnot json\n");
    EXPECT_EQ(c.leggi(), json({{"eco", {{"a", 1}}}, {"numero", 1}}));
    EXPECT_EQ(c.leggi(), json({{"eco", {{"a", 2}}}, {"numero", 2}}));
    // An unparsable line is answered with an error and the connection keeps serving.
    EXPECT_EQ(c.leggi(), json({{"errore", "messaggio non valido"}}));

    // Invalid UTF-8 closes that connection only, unanswered.
    Cliente altro(percorso);
    altro.scrivi("{\"a\":\"\xff\"}\n");
    // The server aborts this connection, so leggi sees it close with no line.
    EXPECT_EQ(altro.leggi(), std::nullopt);
    c.scrivi("{\"a\":3}\n");
    // The invalid message never reached eco, so the count goes on from 2 to 3.
    EXPECT_EQ(c.leggi(), json({{"eco", {{"a", 3}}}, {"numero", 3}}));
}

TEST_F(Ponte, ManyRequestsAnsweredAtOnceAreServedWithoutNesting) {
    auto s = std::make_unique<ServerPonte>(
        percorso,
        [](json, std::function<bool()>) -> QCoro::Task<json> { co_return json::object(); }, orario);
    ASSERT_EQ(s->avvia(), ServerPonte::Avvio::inAscolto);
    Cliente c(percorso);
    std::string righe;
    // Each answer is ready at once; if rispondi called prossima directly instead of through the
    // event loop, the calls would nest one level per line.
    for (int i = 0; i < 30000; ++i)
        righe += "{}\n";
    c.scrivi(righe);
    std::size_t risposte = 0;
    finche([&] {
        while (c.socket.canReadLine()) {
            c.socket.readLine();
            ++risposte;
        }
        return risposte == 30000 || c.socket.state() != QLocalSocket::ConnectedState;
    });
    EXPECT_EQ(risposte, 30000U);
}

TEST_F(Ponte, AnOverLongLineClosesItsConnectionWithoutGrowing) {
    auto s = server();
    Cliente c(percorso);
    // Five pieces of 256 KiB with no line end, 1.25 MiB in all, beyond the line limit; the loop
    // stops writing once the server has closed the connection.
    const std::string pezzo(256 * 1024, 'x');
    for (int i = 0; i < 5 && c.socket.state() == QLocalSocket::ConnectedState; ++i) {
        c.scrivi(pezzo);
        finche([&] {
            return c.socket.bytesToWrite() == 0 || c.socket.state() != QLocalSocket::ConnectedState;
        });
    }
    EXPECT_TRUE(finche([&] { return c.socket.state() == QLocalSocket::UnconnectedState; }));
    // No line was ever completed, so the answerer never ran.
    EXPECT_TRUE(ricevuti.empty());
}

TEST_F(Ponte, NoAnswerIn120SecondsIsSaidAndALateOneIgnored) {
    auto s = server();
    Cliente c(percorso);
    c.scrivi("{\"aspetta\":true}\n{\"a\":2}\n");
    ASSERT_TRUE(finche([&] { return ricevuti.size() == 1; }));
    // While the request is pending, the callback given to the answerer reports it as still
    // awaited.
    EXPECT_TRUE(attesi[0]());
    // One second short of the 120-second limit the test name sets: no answer yet.
    orario.avanza(std::chrono::seconds(119));
    QCoreApplication::processEvents();
    EXPECT_FALSE(c.socket.canReadLine());
    orario.avanza(std::chrono::seconds(1));
    EXPECT_EQ(c.leggi(), json({{"errore", "tovrin non ha risposto in tempo"}}));
    // The time limit removed the request from the pending ones, so the answerer can see that
    // nobody waits for it now.
    EXPECT_FALSE(attesi[0]());
    // The next request goes on; the first one's late answer never arrives.
    EXPECT_EQ(c.leggi(), json({{"eco", {{"a", 2}}}, {"numero", 2}}));
    // The first request's answer now completes, but rispondi finds no pending entry for it and
    // writes nothing.
    orario.avanza(std::chrono::hours(10));
    QCoreApplication::processEvents();
    EXPECT_FALSE(c.socket.canReadLine());
}

TEST_F(Ponte, OnlyTheFirstProgramServesAndADeadSocketIsReplaced) {
    {
        auto primo = server();
        ServerPonte secondo(percorso, eco(), orario);
        // The first server accepts connections, so risponde succeeds and the second one does not
        // take over.
        EXPECT_EQ(secondo.avvia(), ServerPonte::Avvio::altraIstanza);
    }
    // The first program is gone and left its socket file: the next one takes its place.
    auto s = server();
    Cliente c(percorso);
    c.scrivi("{}\n");
    EXPECT_TRUE(c.leggi());
    s.reset();

    // Something that is not a socket is left alone.
    ::unlink(percorso.c_str());
    // A regular file at the socket's name makes avvia refuse rather than delete it.
    std::ofstream(percorso) << "x";
    ServerPonte terzo(percorso, eco(), orario);
    EXPECT_EQ(terzo.avvia(), ServerPonte::Avvio::nonRiuscito);
}

TEST_F(Ponte, AnotherUsersProcessIsRefused) {
    auto s = std::make_unique<ServerPonte>(percorso, eco(), orario);
    // Replaces the SO_PEERCRED lookup so that every client appears to have a different user id.
    s->impostaCredenziali([](qintptr) { return std::optional<uid_t>(::geteuid() + 1); });
    ASSERT_EQ(s->avvia(), ServerPonte::Avvio::inAscolto);
    Cliente c(percorso);
    c.scrivi("{}\n");
    EXPECT_EQ(c.leggi(), std::nullopt);
    EXPECT_TRUE(ricevuti.empty());
}

// The relay between pipes standing in for the browser, in a thread of its own.
class Relay : public Ponte {
  protected:
    void SetUp() override {
        ASSERT_EQ(::pipe(ingresso), 0);
        ASSERT_EQ(::pipe(uscita), 0);
        fine = std::async(std::launch::async, [this] {
            // The relay reads the read end of ingresso and writes the write end of uscita; closing
            // uscita afterwards lets a pending read see end of input.
            const int r = eseguiRelay(ingresso[0], uscita[1], percorso);
            ::close(uscita[1]);
            return r;
        });
    }
    void TearDown() override {
        // Closing the write end gives the relay end of input so that it returns before wait.
        if (ingresso[1] >= 0) ::close(ingresso[1]);
        if (fine.valid()) fine.wait();
        ::close(ingresso[0]);
        ::close(uscita[0]);
    }
    void invia(const std::string& byte) {
        ASSERT_EQ(::write(ingresso[1], byte.data(), byte.size()),
                  static_cast<ssize_t>(byte.size()));
    }
    // The next answer, the event loop running meanwhile for the server.
    std::optional<json> risposta() {
        pollfd p{uscita[0], POLLIN, 0};
        // Keeps running the event loop, because the server answering the relay lives on this
        // thread.
        finche([&] { return ::poll(&p, 1, 0) > 0; });
        std::array<std::uint8_t, 4> testa{};
        if (::read(uscita[0], testa.data(), 4) != 4) return std::nullopt;
        std::string corpo(lunghezzaCornice(testa), '\0');
        std::size_t letti = 0;
        while (letti < corpo.size()) {
            const ssize_t r = ::read(uscita[0], corpo.data() + letti, corpo.size() - letti);
            if (r <= 0) return std::nullopt;
            letti += static_cast<std::size_t>(r);
        }
        return json::parse(corpo);
    }
    int esito() {
        ::close(ingresso[1]);
        // Marked closed so that TearDown does not close it a second time.
        ingresso[1] = -1;
        return fine.get();
    }

    int ingresso[2] = {-1, -1};
    int uscita[2] = {-1, -1};
    std::future<int> fine;
};

TEST_F(Relay, WithTheProgramClosedEveryMessageIsAnsweredClosed) {
    invia(cornice(""));
    // An empty frame is not valid JSON; the error carries no n because none could be read.
    EXPECT_EQ(risposta(), json({{"errore", "messaggio non valido"}}));
    invia(cornice(R"({"tipo":"stato","n":7})"));
    // There is no server, so the relay cannot connect and answers that the connection is closed,
    // with the browser's n.
    EXPECT_EQ(risposta(), json({{"errore", "chiusa"}, {"n", 7}}));
    EXPECT_EQ(esito(), 0);
}

TEST_F(Relay, AnswersComeBackWithTheirNumberAcrossAProgramRestart) {
    auto s = server();
    invia(cornice(R"({"tipo":"stato","n":"a"})"));
    EXPECT_EQ(risposta(),
              json({{"eco", {{"tipo", "stato"}, {"n", "a"}}}, {"numero", 1}, {"n", "a"}}));
    s.reset();
    ::unlink(percorso.c_str());
    s = server();
    invia(cornice(R"({"tipo":"stato"})"));
    // The relay's old connection died with the first server, and scambia's second attempt reaches
    // the new one; a message without n gets n as null.
    EXPECT_EQ(risposta(), json({{"eco", {{"tipo", "stato"}}}, {"numero", 2}, {"n", nullptr}}));
    EXPECT_EQ(esito(), 0);
}

TEST_F(Relay, ASocketThatIsNotTheUsersAloneIsNeverUsed) {
    auto s = server();
    // The relay's connection checks want exactly 0600, so this socket is refused before any
    // connect.
    ASSERT_EQ(::chmod(percorso.c_str(), 0666), 0);
    invia(cornice(R"({"n":1})"));
    EXPECT_EQ(risposta(), json({{"errore", "chiusa"}, {"n", 1}}));
    EXPECT_TRUE(ricevuti.empty());
    EXPECT_EQ(esito(), 0);
}

TEST_F(Relay, AMessageOverOneMebibyteEndsTheRelay) {
    const auto n = static_cast<std::uint32_t>(kMassimoMessaggio + 1);
    std::string testa(4, '\0');
    // The length in host byte order, as lunghezzaCornice reads it in the Relay fixture's risposta.
    std::memcpy(testa.data(), &n, 4);
    invia(testa);
    EXPECT_EQ(esito(), 1);
}

}  // namespace
}  // namespace tovrin
