/*
 * A fake Google Drive and OAuth server for tests, listening on localhost. Each connection buffers
 * bytes until the head and the Content-Length body have arrived, then parses one request and
 * records it in richieste. The reply comes from primaDi if that hook gives one, else from
 * rispondi. rispondi serves the OAuth endpoints and two /_finto/ inspection paths without a token,
 * and passes everything else through a bearer check to drive. drive keeps files, revisions and
 * appProperties in the file map. One counter, contatore_, numbers ids, tokens, codes and revisions
 * alike, so they never repeat within one fake.
 */
#include "testing/drive_finto/drive_finto.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QTcpSocket>
#include <QUrl>
#include <QUrlQuery>
#include <algorithm>
#include <memory>
#include <nlohmann/json.hpp>

#include "core/logins/tempo.h"

namespace tovrin {

namespace {

using Json = nlohmann::json;

QByteArray comeByte(const Json& j) {
    return QByteArray::fromStdString(j.dump());
}

// Builds an error body in Drive's shape: {"error":{"code":stato,"message":motivo}}.
DriveFinto::Risposta errore(int stato, const std::string& motivo) {
    return {stato,
            comeByte({{"error", {{"code", stato}, {"message", motivo}}}}),
            "application/json",
            {}};
}

std::string md5(const QByteArray& b) {
    return QCryptographicHash::hash(b, QCryptographicHash::Md5).toHex().toStdString();
}

// Drive's query language, as far as this program speaks it: terms joined by "and".
struct Condizioni {
    std::optional<std::string> genitore;
    std::optional<std::string> nome;
    bool soloNonCartelle = false;
};
// Splits the query into bare or single-quoted words, then reads them three at a time, skipping
// "and". For example, "'abc' in parents and name = 'x.bin'" gives genitore "abc" and nome "x.bin".
// An unknown term, an incomplete term or an unclosed quote gives nothing, which elenco answers
// with 400.
std::optional<Condizioni> leggiQuery(const std::string& q) {
    std::vector<std::string> parole;  // quoted values keep a leading '
    for (std::size_t i = 0; i < q.size();) {
        if (q[i] == ' ') {
            ++i;
        } else if (q[i] == '\'') {
            std::string v = "'";
            for (++i; i < q.size() && q[i] != '\''; ++i) {
                // A backslash makes the next character literal, so \' stays inside the value.
                if (q[i] == '\\' && i + 1 < q.size()) ++i;
                v += q[i];
            }
            // The string ended without a closing quote.
            if (i >= q.size()) return std::nullopt;
            ++i;
            parole.push_back(v);
        } else {
            std::size_t fine = q.find_first_of(" '", i);
            if (fine == std::string::npos) fine = q.size();
            parole.push_back(q.substr(i, fine - i));
            i = fine;
        }
    }
    Condizioni c;
    for (std::size_t i = 0; i < parole.size();) {
        if (parole[i] == "and") {
            ++i;
            continue;
        }
        // Fewer than three words left means an incomplete term.
        if (i + 2 >= parole.size()) return std::nullopt;
        const std::string &a = parole[i], &op = parole[i + 1], &b = parole[i + 2];
        if (a.starts_with('\'') && op == "in" && b == "parents") {
            c.genitore = a.substr(1);
        } else if (a == "trashed" && op == "=" && b == "false") {
        } else if (a == "name" && op == "=" && b.starts_with('\'')) {
            c.nome = b.substr(1);
        } else if (a == "mimeType" && op == "!=" && b == "'application/vnd.google-apps.folder") {
            c.soloNonCartelle = true;
        } else {
            return std::nullopt;
        }
        i += 3;
    }
    return c;
}

struct Multipart {
    Json metadati;
    QByteArray dati;
};
// Expects exactly two parts, JSON metadata and then the file bytes. The body must start at the
// first boundary and end with the closing boundary plus "--". Each part's content begins after its
// blank line "\r\n\r\n", and the data ends just before "\r\n--boundary--".
std::optional<Multipart> leggiMultipart(const DriveFinto::Richiesta& r) {
    const auto tipo = r.testa.find("content-type");
    if (tipo == r.testa.end()) return std::nullopt;
    const auto b = tipo->second.find("boundary=");
    if (b == std::string::npos) return std::nullopt;
    // The boundary is the whole rest of the header value after "boundary=".
    const QByteArray confine = "--" + QByteArray::fromStdString(tipo->second.substr(b + 9));
    const qsizetype p1 = r.corpo.indexOf(confine);
    const qsizetype t1 = r.corpo.indexOf("\r\n\r\n", p1);
    const qsizetype p2 = r.corpo.indexOf("\r\n" + confine, t1);
    const qsizetype t2 = r.corpo.indexOf("\r\n\r\n", p2);
    const qsizetype fine = r.corpo.lastIndexOf("\r\n" + confine + "--");
    // p1 must be 0: no preamble is allowed before the first boundary.
    if (p1 != 0 || t1 < 0 || p2 < 0 || t2 < 0 || fine < t2 + 4) return std::nullopt;
    Multipart m;
    // With exceptions off, bad JSON parses to a discarded value, which fails the object check
    // below.
    m.metadati = Json::parse(r.corpo.mid(t1 + 4, p2 - t1 - 4).toStdString(), nullptr, false);
    if (!m.metadati.is_object()) return std::nullopt;
    m.dati = r.corpo.mid(t2 + 4, fine - t2 - 4);
    return m;
}

// A null value removes a key, a string sets it, and any other type is ignored. A missing or
// non-object appProperties changes nothing.
void applicaProprieta(DriveFinto::File& f, const Json& metadati) {
    const auto p = metadati.find("appProperties");
    if (p == metadati.end() || !p->is_object()) return;
    for (const auto& [k, v] : p->items()) {
        if (v.is_null()) {
            f.proprieta.erase(k);
        } else if (v.is_string()) {
            f.proprieta[k] = v.get<std::string>();
        }
    }
}

}  // namespace

DriveFinto::DriveFinto(std::string accountIniziale, std::function<std::int64_t()> adesso)
    : account(std::move(accountIniziale)), adesso_(std::move(adesso)) {
    // Without a supplied clock, wall time in milliseconds dates the revisions.
    if (!adesso_) adesso_ = [] { return QDateTime::currentMSecsSinceEpoch(); };
    // Takes every pending connection on each signal, since several may queue before it fires.
    QObject::connect(&server_, &QTcpServer::newConnection, &server_, [this] {
        while (QTcpSocket* s = server_.nextPendingConnection())
            segui(s);
    });
}

DriveFinto::~DriveFinto() = default;

bool DriveFinto::ascolta(quint16 porta) {
    return server_.listen(QHostAddress::LocalHost, porta);
}

std::string DriveFinto::nuovoId() {
    // Drive's identifiers are long; the program's link parser wants 10 characters or more.
    return "finto" + std::to_string(1000000 + ++contatore_) + "Xy_z";
}

std::string DriveFinto::emetti() {
    const std::string t = "tok-" + std::to_string(++contatore_);
    // true marks the token valid; revoking sets it to false rather than removing it.
    token[t] = true;
    return t;
}

void DriveFinto::segui(QTcpSocket* s) {
    // Bytes are kept per socket across readyRead calls, shared with the lambda.
    auto letto = std::make_shared<QByteArray>();
    QObject::connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
    QObject::connect(s, &QTcpSocket::readyRead, s, [this, s, letto] {
        letto->append(s->readAll());
        const qsizetype fineTesta = letto->indexOf("\r\n\r\n");
        // The head is not complete yet, so it waits for more data.
        if (fineTesta < 0) return;
        Richiesta r;
        const QList<QByteArray> righe = letto->left(fineTesta).split('\n');
        const QList<QByteArray> prima = righe.value(0).trimmed().split(' ');
        // A request line without both a method and a target closes the connection unanswered.
        if (prima.size() < 2) {
            s->abort();
            return;
        }
        for (qsizetype i = 1; i < righe.size(); ++i) {
            // Header names are lowercased, so lookups use lowercase keys; a repeated header keeps
            // its last value.
            const qsizetype due = righe[i].indexOf(':');
            if (due > 0)
                r.testa[righe[i].left(due).trimmed().toLower().toStdString()] =
                    righe[i].mid(due + 1).trimmed().toStdString();
        }
        const qsizetype lunghezza =
            r.testa.contains("content-length") ? std::stoll(r.testa["content-length"]) : 0;
        // The body has not fully arrived; the head is parsed again on the next readyRead.
        if (letto->size() < fineTesta + 4 + lunghezza) return;
        r.metodo = prima[0].toStdString();
        const QUrl url(QString::fromLatin1(prima[1]));
        r.percorso = url.path().toStdString();
        for (const auto& [k, v] : QUrlQuery(url).queryItems(QUrl::FullyDecoded))
            r.query[k.toStdString()] = v.toStdString();
        r.corpo = letto->mid(fineTesta + 4, lunghezza);
        // Each connection is answered once and then closed, so no second request is read from it.
        letto->clear();
        // Recorded before answering, including requests that primaDi answers and the /_finto/
        // ones.
        richieste.push_back(r);
        std::optional<Risposta> data;
        // When primaDi returns nothing, the normal handling follows.
        if (primaDi) data = primaDi(r);
        const Risposta esito = data ? *data : rispondi(r);
        // The reason phrase is a fixed "X". Connection: close, together with disconnectFromHost,
        // ends the exchange after one reply.
        QByteArray fuori = "HTTP/1.1 " + QByteArray::number(esito.stato) +
                           " X\r\nContent-Type: " + esito.tipo +
                           "\r\nContent-Length: " + QByteArray::number(esito.corpo.size()) + "\r\n";
        if (!esito.dove.empty())
            fuori += "Location: " + QByteArray::fromStdString(esito.dove) + "\r\n";
        fuori += "Connection: close\r\n\r\n" + esito.corpo;
        s->write(fuori);
        s->disconnectFromHost();
    });
}

DriveFinto::Risposta DriveFinto::rispondi(const Richiesta& r) {
    // Redirects straight to redirect_uri with a fresh code and the state echoed back, with no
    // sign-in step.
    if (r.percorso == "/o/oauth2/v2/auth") {
        const auto ritorno = r.query.find("redirect_uri");
        if (ritorno == r.query.end()) return errore(400, "redirect_uri");
        QUrl dove(QString::fromStdString(ritorno->second));
        QUrlQuery q;
        q.addQueryItem("code", "codice-" + QString::number(++contatore_));
        q.addQueryItem("state",
                       QString::fromStdString(r.query.count("state") ? r.query.at("state") : ""));
        dove.setQuery(q);
        return {302, "", "text/html", dove.toString(QUrl::FullyEncoded).toStdString()};
    }
    if (r.percorso == "/token") {
        const QUrlQuery modulo(QString::fromUtf8(r.corpo));
        const std::string tipo = modulo.queryItemValue("grant_type").toStdString();
        // Every accepted grant gets a new access token; only an authorization_code grant also gets
        // a refresh token.
        Json j = {{"access_token", emetti()}, {"expires_in", 3599}, {"token_type", "Bearer"}};
        if (tipo == "authorization_code") {
            const std::string rinnovo = "rinnovo-" + std::to_string(++contatore_);
            token[rinnovo] = true;
            j["refresh_token"] = rinnovo;
        } else if (tipo == "refresh_token") {
            const auto it = token.find(modulo.queryItemValue("refresh_token").toStdString());
            // An unknown or revoked refresh token gives invalid_grant.
            if (it == token.end() || !it->second)
                return {400, comeByte({{"error", "invalid_grant"}}), "application/json", {}};
        } else {
            return {400, comeByte({{"error", "unsupported_grant_type"}}), "application/json", {}};
        }
        return {200, comeByte(j), "application/json", {}};
    }
    if (r.percorso == "/_finto/file") {
        // What the fake holds, for the end-to-end tests to look at.
        Json lista = Json::array();
        for (const auto& [id, f] : file) {
            lista.push_back({{"id", id},
                             {"nome", f.nome},
                             {"dimensione", f.contenuto().size()},
                             {"revisioni", f.revisioni.size()},
                             {"proprieta", f.proprieta}});
        }
        return {200, comeByte(lista), "application/json", {}};
    }
    if (r.percorso == "/_finto/richieste") {
        // Requests of the program answered so far: the fake's own are left out.
        const auto n = std::count_if(richieste.begin(), richieste.end(), [](const Richiesta& q) {
            return !q.percorso.starts_with("/_finto/");
        });
        return {200, comeByte({{"n", n}}), "application/json", {}};
    }
    if (r.percorso == "/revoke") {
        const QUrlQuery modulo(QString::fromUtf8(r.corpo));
        // Any token named is marked revoked, even one never issued.
        token[modulo.queryItemValue("token").toStdString()] = false;
        return {200, "{}", "application/json", {}};
    }
    const auto autorizzazione = r.testa.find("authorization");
    const std::string bearer = autorizzazione == r.testa.end() ? "" : autorizzazione->second;
    // The header must start with exactly "Bearer "; 7 skips that prefix.
    const auto t = bearer.starts_with("Bearer ") ? token.find(bearer.substr(7)) : token.end();
    if (t == token.end() || !t->second) return errore(401, "Invalid Credentials");
    return drive(r);
}

DriveFinto::Risposta DriveFinto::metadati(const std::string& id, const File& f,
                                          const std::string& campi) {
    Json j = {{"id", id}, {"name", f.nome}, {"mimeType", f.tipoMime}};
    // Folders get no checksum and no size.
    if (f.tipoMime != "application/vnd.google-apps.folder") {
        j["md5Checksum"] = md5(f.contenuto());
        j["size"] = std::to_string(f.contenuto().size());
    }
    // back() needs at least one revision. Every creation path adds one, and the last one cannot be
    // deleted.
    j["modifiedTime"] = isoDaMs(f.revisioni.back().quando);
    if (!f.proprieta.empty()) j["appProperties"] = f.proprieta;
    // Only what was asked for, as Drive does.
    if (!campi.empty()) {
        Json scelti = Json::object();
        for (const auto& [k, v] : j.items()) {
            // fields is matched by substring: "id,size" keeps only id and size, while "id" alone
            // drops name.
            if (campi.find(k) != std::string::npos) scelti[k] = v;
        }
        j = std::move(scelti);
    }
    return {200, comeByte(j), "application/json", {}};
}

DriveFinto::Risposta DriveFinto::elenco(const Richiesta& r) {
    const auto q = r.query.find("q");
    // A missing q is an empty query, which has no conditions and lists every file.
    const std::optional<Condizioni> c = leggiQuery(q == r.query.end() ? "" : q->second);
    if (!c) return errore(400, "Invalid Value");
    std::vector<Json> voci;
    for (const auto& [id, f] : file) {
        if (c->genitore &&
            std::find(f.genitori.begin(), f.genitori.end(), *c->genitore) == f.genitori.end())
            continue;
        if (c->nome && f.nome != *c->nome) continue;
        if (c->soloNonCartelle && f.tipoMime == "application/vnd.google-apps.folder") continue;
        voci.push_back({{"id", id},
                        {"name", f.nome},
                        {"mimeType", f.tipoMime},
                        {"modifiedTime", isoDaMs(f.revisioni.back().quando)},
                        {"size", std::to_string(f.contenuto().size())}});
    }
    // pageToken is simply the index of the first entry. For example, 250 matches with pageSize 100
    // give entries 0–99 and token "100", then 100–199 and token "200", then 200–249 with no token.
    const std::size_t pagina =
        r.query.count("pageSize") ? std::stoul(r.query.at("pageSize")) : std::size_t{100};
    const std::size_t da = r.query.count("pageToken") ? std::stoul(r.query.at("pageToken")) : 0;
    Json j = {{"files", Json::array()}};
    for (std::size_t i = da; i < voci.size() && i < da + pagina; ++i)
        j["files"].push_back(voci[i]);
    if (da + pagina < voci.size()) j["nextPageToken"] = std::to_string(da + pagina);
    return {200, comeByte(j), "application/json", {}};
}

DriveFinto::Risposta DriveFinto::drive(const Richiesta& r) {
    const std::string& p = r.percorso;
    const std::string campi = r.query.count("fields") ? r.query.at("fields") : "";
    if (p == "/drive/v3/about") {
        return {200, comeByte({{"user", {{"emailAddress", account}}}}), "application/json", {}};
    }
    if (p == "/drive/v3/files" && r.metodo == "GET") return elenco(r);
    // A metadata-only create has no parents unless given, unlike the multipart upload, which
    // defaults to root. Its first revision is empty.
    if (p == "/drive/v3/files" && r.metodo == "POST") {
        const Json m = Json::parse(r.corpo.toStdString(), nullptr, false);
        if (!m.is_object()) return errore(400, "Invalid JSON");
        File f;
        f.nome = m.value("name", "");
        f.tipoMime = m.value("mimeType", "application/octet-stream");
        if (m.contains("parents")) f.genitori = m["parents"].get<std::vector<std::string>>();
        f.revisioni.push_back({"r" + std::to_string(++contatore_), adesso_(), {}});
        const std::string id = nuovoId();
        file[id] = std::move(f);
        return {200, comeByte({{"id", id}}), "application/json", {}};
    }
    if (p == "/upload/drive/v3/files" && r.metodo == "POST") {
        const std::optional<Multipart> m = leggiMultipart(r);
        if (!m) return errore(400, "Bad multipart");
        File f;
        f.nome = m->metadati.value("name", "");
        f.tipoMime = m->metadati.value("mimeType", "application/octet-stream");
        if (m->metadati.contains("parents"))
            f.genitori = m->metadati["parents"].get<std::vector<std::string>>();
        else
            f.genitori = {"root"};
        applicaProprieta(f, m->metadati);
        f.revisioni.push_back({"r" + std::to_string(++contatore_), adesso_(), m->dati});
        const std::string id = nuovoId();
        file[id] = std::move(f);
        return {200, comeByte({{"id", id}}), "application/json", {}};
    }
    const bool caricamento = p.starts_with("/upload/drive/v3/files/");
    // A path under /upload/ takes the upload route; anything else must be under /drive/v3/files/.
    const std::string prefisso = caricamento ? "/upload/drive/v3/files/" : "/drive/v3/files/";
    if (!p.starts_with(prefisso)) return errore(404, "Not Found");
    std::string resto = p.substr(prefisso.size());
    const auto barra = resto.find('/');
    const std::string id = resto.substr(0, barra);
    const auto it = file.find(id);
    if (it == file.end()) return errore(404, "File not found: " + id);
    File& f = it->second;
    // No further slash means the path names the file itself.
    if (barra == std::string::npos) {
        // A multipart PATCH adds a revision with the uploaded bytes. Of the metadata, only
        // appProperties is applied.
        if (caricamento && r.metodo == "PATCH") {
            const std::optional<Multipart> m = leggiMultipart(r);
            if (!m) return errore(400, "Bad multipart");
            applicaProprieta(f, m->metadati);
            f.revisioni.push_back({"r" + std::to_string(++contatore_), adesso_(), m->dati});
            return metadati(id, f, campi);
        }
        if (r.metodo == "GET") {
            if (r.query.count("alt") && r.query.at("alt") == "media")
                return {200, f.contenuto(), "application/octet-stream", {}};
            return metadati(id, f, campi);
        }
        // A JSON PATCH changes only appProperties and adds no revision.
        if (r.metodo == "PATCH") {
            const Json m = Json::parse(r.corpo.toStdString(), nullptr, false);
            if (!m.is_object()) return errore(400, "Invalid JSON");
            applicaProprieta(f, m);
            return metadati(id, f, campi);
        }
        if (r.metodo == "DELETE") {
            // Removes the file with all its revisions at once; there is no trash.
            file.erase(it);
            return {204, "", "application/json", {}};
        }
        return errore(405, "Method");
    }
    resto = resto.substr(barra + 1);
    if (resto == "revisions" && r.metodo == "GET") {
        Json lista = Json::array();
        for (const auto& v : f.revisioni) {
            lista.push_back({{"id", v.id},
                             {"modifiedTime", isoDaMs(v.quando)},
                             {"md5Checksum", md5(v.contenuto)}});
        }
        return {200, comeByte({{"revisions", lista}}), "application/json", {}};
    }
    if (resto.starts_with("revisions/")) {
        // 10 is the length of "revisions/".
        const std::string rev = resto.substr(10);
        auto v = std::find_if(f.revisioni.begin(), f.revisioni.end(),
                              [&](const auto& x) { return x.id == rev; });
        if (v == f.revisioni.end()) return errore(404, "Revision not found");
        if (r.metodo == "GET") return {200, v->contenuto, "application/octet-stream", {}};
        if (r.metodo == "DELETE") {
            // Keeping the last revision keeps back() valid in metadati and elenco.
            if (f.revisioni.size() == 1) return errore(400, "The last revision cannot be deleted");
            f.revisioni.erase(v);
            return {204, "", "application/json", {}};
        }
    }
    // Also reached for other methods on an existing revision.
    return errore(404, "Not Found");
}

}  // namespace tovrin
