/*
 * Table tests for the three address functions, each case pairing an input with the host expected,
 * or with nothing.
 */
#include "app/browser/indirizzi_browser.h"

#include <gtest/gtest.h>

namespace tovrin {
namespace {

struct Caso {
    const char* testo;
    std::optional<std::string> host;
};

// Covers case folding, dropped ports and credentials, a single www removed, international names
// turned into their ASCII form, and http refused except for loopback. Other schemes and text that
// is not an address are refused too.
TEST(IndirizziBrowser, ThePageHostIsHttpsOrThisMachine) {
    const Caso casi[] = {
        {"https://www.example.com/login?x=1", "example.com"},
        {"https://EXAMPLE.com:8443/", "example.com"},
        {"https://user:pw@bank.example/", "bank.example"},
        {"https://www.www.example.com/", "www.example.com"},
        {"https://sub.example.com/", "sub.example.com"},
        {"https://bücher.de/", "xn--bcher-kva.de"},
        {"https://xn--bcher-kva.de/", "xn--bcher-kva.de"},
        {"http://example.com/", std::nullopt},
        {"http://localhost:8080/", "localhost"},
        {"http://127.0.0.1:3000/a", "127.0.0.1"},
        {"http://[::1]:9000/", "[::1]"},
        {"ftp://example.com/", std::nullopt},
        {"file:///etc/passwd", std::nullopt},
        {"javascript:alert(1)", std::nullopt},
        {"chrome-extension://abc/popup.html", std::nullopt},
        {"", std::nullopt},
        {"not a url", std::nullopt},
    };
    for (const Caso& c : casi)
        EXPECT_EQ(hostDellaPagina(c.testo), c.host) << c.testo;
}

// A login address may lack its scheme, carry a port, or use a non-web scheme whose user and port
// are cut by hand. Blank text and an empty authority give nothing.
TEST(IndirizziBrowser, ALoginAddressMayLackItsSchemeOrHaveAnother) {
    const Caso casi[] = {
        {"  www.example.com/login ", "example.com"},
        {"example.com", "example.com"},
        {"https://Example.COM/path", "example.com"},
        {"http://www.example.com", "example.com"},
        {"example.com:8080/x", "example.com"},
        {"bücher.de", "xn--bcher-kva.de"},
        {"android://User@Com.Example.App:99/x", "com.example.app"},
        {"ssh://root@www.server.lan:22", "server.lan"},
        {"", std::nullopt},
        {"   ", std::nullopt},
        {"android://", std::nullopt},
    };
    for (const Caso& c : casi)
        EXPECT_EQ(hostDelLogin(c.testo), c.host) << c.testo;
}

// Unlike the page host, the origin keeps www and the port, while credentials, path, query and
// fragment go; the host is still lower-cased.
TEST(IndirizziBrowser, TheOriginKeepsSchemeHostAndPortOnly) {
    EXPECT_EQ(origineDellaPagina("https://u:p@www.Example.com:8443/a?b#c"),
              "https://www.example.com:8443");
    EXPECT_EQ(origineDellaPagina("http://localhost/x"), "http://localhost");
    EXPECT_EQ(origineDellaPagina("http://example.com/"), std::nullopt);
}

}  // namespace
}  // namespace tovrin
