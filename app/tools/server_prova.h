/*
 * Runs a local HTTP test server on the Qt event loop. The constructor listens on a free port, and
 * each connection collects bytes until a blank line. Each request is then parsed, stored in
 * richieste, answered through risponde and reported to allaRichiesta. Tests call indirizzo for the
 * base URL and set risponde to choose the answer for each path.
 */
#pragma once

// A breach service on 127.0.0.1 for tests: it records every request and answers as told.

#include <QHostAddress>
#include <QObject>
#include <QTcpServer>
#include <QTcpSocket>
#include <functional>
#include <string>
#include <vector>

namespace tovrin::test {

class ServerViolazioni {
  public:
    struct Risposta {
        int stato = 200;
        std::string corpo;
        bool muta = false;  // keeps the connection open and never answers
    };
    struct Richiesta {
        std::string riga;   // "GET /range/ABCDE HTTP/1.1"
        std::string testa;  // every header line, as received
        std::string percorso;
    };

    // By path; an empty answer by default.
    std::function<Risposta(const std::string& percorso)> risponde = [](const std::string&) {
        return Risposta{};
    };
    // Called once a request is read, before its answer.
    std::function<void(const Richiesta&)> allaRichiesta;
    std::vector<Richiesta> richieste;

    ServerViolazioni() {
        // Port 0 lets the system pick a free port, which serverPort then reports.
        server_.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&server_, &QTcpServer::newConnection, &server_, [this] {
            while (QTcpSocket* s = server_.nextPendingConnection())
                segui(s);
        });
    }

    std::string indirizzo() const {
        return "http://127.0.0.1:" + std::to_string(server_.serverPort()) + "/range/";
    }

  private:
    void segui(QTcpSocket* s) {
        // The buffer is shared by every readyRead of this socket, since a request may arrive in
        // several pieces.
        auto letto = std::make_shared<std::string>();
        QObject::connect(s, &QTcpSocket::readyRead, s, [this, s, letto] {
            *letto += s->readAll().toStdString();
            const auto fine = letto->find("\r\n\r\n");
            // Only the end of the headers is awaited; any body is never read.
            if (fine == std::string::npos) return;
            Richiesta r;
            const auto primaFine = letto->find("\r\n");
            r.riga = letto->substr(0, primaFine);
            r.testa = letto->substr(primaFine + 2, fine - primaFine - 2);
            const auto a = r.riga.find(' ');
            const auto b = r.riga.find(' ', a + 1);
            // For "GET /range/ABCDE HTTP/1.1" the path is "/range/ABCDE".
            r.percorso = r.riga.substr(a + 1, b - a - 1);
            // Any bytes after the blank line are dropped along with the rest.
            letto->clear();
            richieste.push_back(r);
            const Risposta risposta = risponde(r.percorso);
            if (allaRichiesta) allaRichiesta(r);
            // A silent answer writes nothing and leaves the socket open, so the client gets no
            // reply.
            if (risposta.muta) return;
            // Content-Length is the size of the body, and after the write the socket is closed,
            // matching Connection: close.
            const std::string testo = "HTTP/1.1 " + std::to_string(risposta.stato) +
                                      " X\r\nContent-Type: text/plain\r\nContent-Length: " +
                                      std::to_string(risposta.corpo.size()) +
                                      "\r\nConnection: close\r\n\r\n" + risposta.corpo;
            s->write(testo.data(), static_cast<qint64>(testo.size()));
            s->disconnectFromHost();
        });
    }

    QTcpServer server_;
};

}  // namespace tovrin::test
