#pragma once

#include <QByteArray>
#include <QTcpServer>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace tovrin {

// Google's sign-in endpoints and Drive's API v3 on 127.0.0.1, as far as this program uses
// them, keeping files, properties and revisions in memory. For the tests and the figures; it
// trusts its client and checks only that each request carries a token it issued.
class DriveFinto {
  public:
    struct Revisione {
        std::string id;
        std::int64_t quando = 0;
        QByteArray contenuto;
    };
    struct File {
        std::string nome;
        std::string tipoMime;
        std::vector<std::string> genitori;
        std::map<std::string, std::string> proprieta;
        std::vector<Revisione> revisioni;  // the last is the content
        const QByteArray& contenuto() const { return revisioni.back().contenuto; }
    };
    struct Richiesta {
        std::string metodo;
        std::string percorso;
        std::map<std::string, std::string> query;
        std::map<std::string, std::string> testa;  // lower-case names
        QByteArray corpo;
    };
    struct Risposta {
        int stato = 200;
        QByteArray corpo;
        QByteArray tipo = "application/json";
        std::string dove;  // Location, for a redirect
        static Risposta con(int stato, QByteArray corpo) {
            return {stato, std::move(corpo), "application/json", {}};
        }
    };

    // The account every sign-in is for; the clock revisions are stamped with.
    explicit DriveFinto(std::string account = "prova@example.com",
                        std::function<std::int64_t()> adesso = {});
    ~DriveFinto();

    bool ascolta(quint16 porta = 0);
    quint16 porta() const { return server_.serverPort(); }
    std::string radice() const { return "http://127.0.0.1:" + std::to_string(porta()); }

    std::map<std::string, File> file;
    std::string account;
    std::vector<Richiesta> richieste;
    // Called before each request is answered; an answer given replaces the fake's own.
    std::function<std::optional<Risposta>(const Richiesta&)> primaDi;
    // Tokens issued so far and whether each is still good.
    std::map<std::string, bool> token;

    // The answer the fake gives (exposed for the tests of the fake itself).
    Risposta rispondi(const Richiesta& r);
    std::string nuovoId();

  private:
    void segui(class QTcpSocket* s);
    std::string emetti();
    Risposta drive(const Richiesta& r);
    Risposta elenco(const Richiesta& r);
    Risposta metadati(const std::string& id, const File& f, const std::string& campi);

    QTcpServer server_;
    std::function<std::int64_t()> adesso_;
    std::uint64_t contatore_ = 0;
};

}  // namespace tovrin
