/*
 * Tests the three browser lookups against an in-memory list of logins. proposteBrowser lists the
 * logins offered to a page, valoriBrowser hands one login's user, password and totp to a page, and
 * verificaBrowser classifies a login typed into a page. Each test builds an Elenco, passes its
 * elenco() and a page URL, and reads back names, values or a verdict. Because Elenco counts every
 * body it reads, a test can also prove which bodies a lookup opened.
 */
#include "app/browser/proposte_browser.h"

#include <gtest/gtest.h>

#include <map>

namespace tovrin {
namespace {

constexpr char kOra[] = "2026-01-01T00:00:00.000Z";
constexpr char kPagina[] = "https://www.example.com/accedi";

// Logins in memory: a header and a body each, the body counted when read.
class Elenco {
  public:
    // Returns the record key.
    std::string aggiungi(const std::string& nome, const std::string& url,
                         std::vector<std::pair<std::string, std::string>> elementi,
                         const std::string& utente = "") {
        // Keys are "r" plus the number of records already held: r0, r1 and so on. The maps then
        // order them as strings, not by insertion.
        const std::string rec = "r" + std::to_string(testate_.size());
        auto t = std::make_shared<Testata>(nuovaTestata(kOra));
        t->codice = rec;
        t->attributo("descrizione").v = nome;
        t->attributo("urlAccesso").v = url;
        t->attributo("utente").v = utente;
        Corpo corpo;
        for (auto& [etichetta, valore] : elementi) {
            Elemento e = nuovoElemento(etichetta, BufferSicuro::daTesto(valore), kOra);
            // Any label containing "password" makes the item secret. So "password aziendale"
            // counts as a second password in the typed-login test.
            e.segreto = etichetta.find("password") != std::string::npos;
            corpo.elementi.push_back(std::move(e));
        }
        testate_[rec] = t;
        corpi_[rec] = std::move(corpo);
        return rec;
    }
    Corpo& corpo(const std::string& rec) { return corpi_[rec]; }
    Testata& testata(const std::string& rec) { return *testate_[rec]; }

    std::vector<LoginPerBrowser> elenco() {
        std::vector<LoginPerBrowser> e;
        for (const auto& [rec, t] : testate_) {
            // Each entry carries a lazy reader. It bumps letti even for an unreadable record, then
            // gives nullopt for keys in illeggibili. The init-capture copies the key so the
            // closure does not refer to the loop binding.
            e.push_back({rec, t, [this, rec = rec]() -> std::optional<Corpo> {
                             ++letti;
                             if (illeggibili.contains(rec)) return std::nullopt;
                             return corpi_[rec].copia();
                         }});
        }
        return e;
    }

    std::set<std::string> illeggibili;
    int letti = 0;

  private:
    std::map<std::string, std::shared_ptr<Testata>> testate_;
    std::map<std::string, Corpo> corpi_;
};

// Keeps result order, so comparing the vector also checks the sorting.
std::vector<std::string> nomi(const std::vector<PropostaBrowser>& p) {
    std::vector<std::string> n;
    for (const auto& x : p)
        n.push_back(x.nome);
    return n;
}

TEST(ProposteBrowser, OnlyThePageHostsLoginsWithAPasswordInCollationOrder) {
    Elenco l;
    l.aggiungi("zeta", "www.example.com", {{"password", "z"}}, "zed");
    l.aggiungi("Ómega", "https://example.com/x", {{"password", "o"}});
    l.aggiungi("alfa", "example.com", {{"email", "a@example.com"}, {"password", "a"}});
    l.aggiungi("no password", "example.com", {{"nota", "x"}});
    l.aggiungi("subdomain", "sub.example.com", {{"password", "s"}});
    l.aggiungi("other", "other.example", {{"password", "s"}});
    const std::string obsoleto = l.aggiungi("obsolete", "example.com", {{"password", "s"}});
    l.testata(obsoleto).obsoleto = Obsolescenza{std::nullopt, kOra};
    const std::string illeggibile = l.aggiungi("unreadable", "example.com", {{"password", "s"}});
    l.illeggibili.insert(illeggibile);

    const auto proposte = proposteBrowser(l.elenco(), kPagina);
    // Collation rather than byte order puts "Ómega" between "alfa" and "zeta". In UTF-8 bytes, Ó
    // would sort after z.
    EXPECT_EQ(nomi(proposte), (std::vector<std::string>{"alfa", "Ómega", "zeta"}));
    EXPECT_EQ(proposte[0].utente, "a@example.com");  // from its item labelled email
    // A user in the header is used as is.
    EXPECT_EQ(proposte[2].utente, "zed");
    // Only bodies of the page's host are read.
    EXPECT_EQ(l.letti, 5);

    // The same logins give nothing to plain http, to another subdomain, or to a page with no host.
    for (const char* pagina : {"http://example.com/", "https://sub2.example.com/", "about:blank"})
        EXPECT_TRUE(proposteBrowser(l.elenco(), pagina).empty()) << pagina;
}

TEST(ProposteBrowser, ValuesGoOnlyToAPageTheLoginIsProposedTo) {
    Elenco l;
    const std::string rec = l.aggiungi(
        "Posta", "example.com",
        {{"password", "vecchia"}, {"2fa", "JBFHX9CSUMMI2IFV"}, {"password", "ultima"}}, "io");
    const std::string altrove = l.aggiungi("Altro", "other.example", {{"password", "x"}});
    // Marking the first password item obsolete is what makes the later "ultima" the value handed
    // over.
    l.corpo(rec).elementi[0].obsoletoDal = kOra;

    const auto v = valoriBrowser(l.elenco(), kPagina, rec);
    ASSERT_TRUE(v);
    EXPECT_EQ(v->utente, "io");
    EXPECT_EQ(v->password.testo(), "ultima");
    EXPECT_TRUE(v->totp);

    // A real record whose host is not the page's gets nothing.
    EXPECT_FALSE(valoriBrowser(l.elenco(), kPagina, altrove));
    // A host that merely starts with "other.example" is not that host.
    EXPECT_FALSE(valoriBrowser(l.elenco(), "https://other.example.evil.com/", altrove));
    // An unknown record key gives nothing rather than failing.
    EXPECT_FALSE(valoriBrowser(l.elenco(), kPagina, "nessuno"));
}

TEST(ProposteBrowser, ATypedLoginIsComparedWithEveryPasswordOfItsUser) {
    Elenco l;
    l.aggiungi("Lavoro", "example.com", {{"password", "prima"}, {"password aziendale", "seconda"}},
               "Mario");
    const std::string altro = l.aggiungi("Casa", "example.com", {{"password", "x"}}, "anna");
    const BufferSicuro seconda = BufferSicuro::daTesto("seconda");
    const BufferSicuro nuova = BufferSicuro::daTesto("nuova");

    struct Caso {
        const char* nome;
        std::string url;
        std::string utente;
        const BufferSicuro* password;
        std::optional<VerificaBrowser::Tipo> tipo;
    };
    const Caso casi[] = {
        {"second password item", kPagina, " mario ", &seconda, VerificaBrowser::Tipo::uguale},
        {"new value", kPagina, "anna", &nuova, VerificaBrowser::Tipo::aggiorna},
        {"unknown user", kPagina, "luigi", &nuova, VerificaBrowser::Tipo::nuovo},
        {"other host", "https://altro.example/", "anna", &nuova, VerificaBrowser::Tipo::nuovo},
        {"plain http", "http://example.com/", "anna", &nuova, std::nullopt},
    };
    for (const Caso& c : casi) {
        const auto v = verificaBrowser(l.elenco(), c.url, c.utente, *c.password);
        ASSERT_EQ(v.has_value(), c.tipo.has_value()) << c.nome;
        if (v) {
            EXPECT_EQ(v->tipo, *c.tipo) << c.nome;
        }
    }
    // An update points at the record and at the password item whose value would change.
    const auto aggiorna = verificaBrowser(l.elenco(), kPagina, "anna", nuova);
    EXPECT_EQ(aggiorna->rec, altro);
    EXPECT_EQ(aggiorna->idElemento, l.corpo(altro).elementi[0].id);
    // A new login reports the page's host, here "altro.example".
    EXPECT_EQ(verificaBrowser(l.elenco(), "https://altro.example/", "x", nuova)->host,
              "altro.example");
    // An empty typed password yields no verdict at all.
    EXPECT_FALSE(verificaBrowser(l.elenco(), kPagina, "anna", BufferSicuro()));
}

}  // namespace
}  // namespace tovrin
