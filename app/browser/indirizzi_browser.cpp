#include "app/browser/indirizzi_browser.h"

#include <unicode/idna.h>

#include <QString>
#include <QUrl>
#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <memory>

#include "core/crypto/spazi_js.h"

namespace tovrin {

namespace {

// Works byte by byte through unsigned char, which keeps negative char values out of std::tolower.
std::string minuscolo(std::string testo) {
    std::transform(testo.begin(), testo.end(), testo.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return testo;
}

std::string senzaWww(std::string host) {
    if (host.starts_with("www.")) host.erase(0, 4);
    return host;
}

// An international name in its ASCII form, as browsers write it (UTS #46, nontransitional).
std::optional<std::string> inAscii(const std::string& host) {
    // The IDNA object is built once, on the first call; if ICU cannot create it, every call yields
    // nothing.
    static const std::unique_ptr<icu::IDNA> idna = [] {
        UErrorCode stato = U_ZERO_ERROR;
        std::unique_ptr<icu::IDNA> i(icu::IDNA::createUTS46Instance(
            UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ, stato));
        return U_SUCCESS(stato) ? std::move(i) : nullptr;
    }();
    if (!idna) return std::nullopt;
    std::string ascii;
    icu::StringByteSink<std::string> pozzo(&ascii);
    icu::IDNAInfo info;
    UErrorCode stato = U_ZERO_ERROR;
    idna->nameToASCII_UTF8(icu::StringPiece(host.data(), static_cast<std::int32_t>(host.size())),
                           pozzo, info, stato);
    // As browsers do: hyphens and DNS lengths are not checked.
    constexpr std::uint32_t kTollerati =
        UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG | UIDNA_ERROR_DOMAIN_NAME_TOO_LONG |
        UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;
    // A failed call, any error outside the tolerated set or an empty result rejects the host.
    // Otherwise, for example, "bücher.de" comes out as "xn--bcher-kva.de".
    if (U_FAILURE(stato) || (info.getErrors() & ~kTollerati) != 0 || ascii.empty())
        return std::nullopt;
    return ascii;
}

// The host of a parsed address, or nothing.
std::optional<std::string> hostDi(const QUrl& url) {
    if (!url.isValid()) return std::nullopt;
    // FullyDecoded gives the host in Unicode, so the conversion to ASCII is left to inAscii.
    const std::string host = url.host(QUrl::FullyDecoded).toStdString();
    if (host.empty()) return std::nullopt;
    // A colon can only come from an IPv6 literal, which QUrl gives without brackets. They are put
    // back so that "::1" becomes "[::1]", the form locale checks for.
    if (host.find(':') != std::string::npos) return "[" + minuscolo(host) + "]";
    return inAscii(host);
}

QUrl leggi(std::string_view testo) {
    return QUrl(QString::fromUtf8(testo.data(), static_cast<qsizetype>(testo.size())));
}

bool locale(const std::string& host) {
    return host == "localhost" || host == "127.0.0.1" || host == "[::1]";
}

// "scheme://" at the start, and the scheme; nothing when the text does not start with one.
std::optional<std::string> schemaIniziale(std::string_view testo) {
    const std::size_t sep = testo.find("://");
    if (sep == std::string_view::npos || sep == 0 ||
        !std::isalpha(static_cast<unsigned char>(testo[0])))
        return std::nullopt;
    for (const char c : testo.substr(0, sep)) {
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '.' && c != '-')
            return std::nullopt;
    }
    return minuscolo(std::string(testo.substr(0, sep)));
}

}  // namespace

std::optional<std::string> hostDellaPagina(std::string_view url) {
    const QUrl letto = leggi(url);
    const std::string schema = letto.scheme().toStdString();
    if (schema != "https" && schema != "http") return std::nullopt;
    std::optional<std::string> host = hostDi(letto);
    if (!host || (schema == "http" && !locale(*host))) return std::nullopt;
    return senzaWww(*host);
}

std::optional<std::string> origineDellaPagina(std::string_view url) {
    // hostDellaPagina applies the scheme rules, but the host is derived again so that www stays in
    // the origin. port() is -1 when the address has no port, and then nothing is added.
    if (!hostDellaPagina(url)) return std::nullopt;
    const QUrl letto = leggi(url);
    std::optional<std::string> host = hostDi(letto);
    std::string origine = letto.scheme().toStdString() + "://" + *host;
    if (letto.port() >= 0) origine += ":" + std::to_string(letto.port());
    return origine;
}

std::optional<std::string> hostDelLogin(std::string_view testo) {
    // Surrounding whitespace is trimmed first, so blank text yields nothing.
    testo = rifilaJs(testo);
    if (testo.empty()) return std::nullopt;
    const std::optional<std::string> schema = schemaIniziale(testo);
    static constexpr std::array<std::string_view, 5> kWeb = {"http", "https", "ftp", "ws", "wss"};
    if (schema && std::find(kWeb.begin(), kWeb.end(), *schema) == kWeb.end()) {
        std::string_view resto = testo.substr(schema->size() + 3);
        resto = resto.substr(0, resto.find_first_of("/?#"));
        if (const std::size_t chiocciola = resto.rfind('@'); chiocciola != resto.npos)
            resto.remove_prefix(chiocciola + 1);
        if (const std::size_t due = resto.rfind(':'); due != resto.npos) {
            const std::string_view porta = resto.substr(due + 1);
            if (!porta.empty() && std::all_of(porta.begin(), porta.end(), [](char c) {
                    return std::isdigit(static_cast<unsigned char>(c));
                }))
                resto = resto.substr(0, due);
        }
        std::string host = senzaWww(minuscolo(std::string(resto)));
        if (host.empty()) return std::nullopt;
        return host;
    }
    const std::string completo = schema ? std::string(testo) : "https://" + std::string(testo);
    std::optional<std::string> host = hostDi(leggi(completo));
    if (!host) return std::nullopt;
    return senzaWww(*host);
}

}  // namespace tovrin
