/*
 * Ties Google sign-in to Drive replicas. GoogleDrive owns an AccessoGoogle, wraps it in
 * FonteRegistrata, which records each consented account, and hands that source to ServizioDrive,
 * which opens places and creates files. Registered accounts are a sorted JSON array kept in the
 * archive under kChiaveAccount, merged for display with accounts holding tokens and those named by
 * drive copies in the registry. Permesso objects count nested scopes in which the linked factory
 * may ask the user.
 */
#include "app/google/google_drive.h"

#include <QProcess>
#include <QStandardPaths>
#include <algorithm>
#include <nlohmann/json.hpp>
#include <set>

#include "app/google/oauth_google.h"
#include "app/google/profilo_browser.h"
#include "app/messages/messaggi.h"
#include "core/bunch/cassaforte.h"
#include "replication/drive/protocollo_drive.h"
#include "replication/places/errori_luogo.h"
#include "replication/places/formato_file.h"
#include "replication/places/nomi_nuovi.h"

namespace tovrin {

namespace {

std::string descrizioneDrive(const std::string& account, const std::string& nome) {
    return "Google Drive (" + account + ") · " + nome;
}

}  // namespace

// Only with an account and BROWSER unset or empty does it try Chromium browsers having a profile
// for that account, starting the first found executable detached on that profile; otherwise, or
// when none starts, the default opener gets the address.
AccessoGoogle::ApriBrowser apriBrowserGoogle(
    Ambiente ambiente, std::function<void(const std::string& indirizzo)> predefinito) {
    return [ambiente = std::move(ambiente), predefinito = std::move(predefinito)](
               const std::string& indirizzo, const std::optional<std::string>& account) {
        const std::optional<std::string> scelto = ambiente("BROWSER");
        if (account && (!scelto || scelto->empty())) {
            for (const auto& b : browserChromium(ambiente)) {
                const std::optional<std::string> profilo = profiloPer(b.cartella, *account);
                if (!profilo) continue;
                const QString programma =
                    QStandardPaths::findExecutable(QString::fromStdString(b.eseguibile));
                if (programma.isEmpty()) continue;
                if (QProcess::startDetached(
                        programma, {QString::fromStdString("--profile-directory=" + *profilo),
                                    QString::fromStdString(indirizzo)}))
                    return;
            }
        }
        predefinito(indirizzo);
    };
}

// The sign-in, remembering each account it gave access for.
class GoogleDrive::FonteRegistrata : public FonteToken {
  public:
    FonteRegistrata(AccessoGoogle& accesso, GoogleDrive& drive)
        : accesso_(accesso), drive_(drive) {}
    QCoro::Task<bool> rinnovoDisponibile() override {
        co_return co_await accesso_.rinnovoDisponibile();
    }
    QCoro::Task<Token> rinnova(std::string account) override {
        co_return co_await accesso_.rinnova(std::move(account));
    }
    // dopoConsenso_ runs after every consent, successful or not, before a failure is rethrown; the
    // account is registered only on success, when t holds the token.
    QCoro::Task<Token> consenso(std::optional<std::string> account, bool scegli) override {
        std::optional<Token> t;
        std::exception_ptr errore;
        try {
            t = co_await accesso_.consenso(std::move(account), scegli);
        } catch (...) {
            errore = std::current_exception();
        }
        if (drive_.dopoConsenso_) drive_.dopoConsenso_();
        if (errore) std::rethrow_exception(errore);
        drive_.registra(t->account, true);
        co_return std::move(*t);
    }

  private:
    AccessoGoogle& accesso_;
    GoogleDrive& drive_;
};

// accesso_ must exist before fonte_, which refers to it, and fonte_ before servizio_; api is
// copied first because the configuration is moved into AccessoGoogle.
GoogleDrive::GoogleDrive(ConfigurazioneGoogle configurazione, Portachiavi& portachiavi,
                         ArchivioRegistro& archivio, Orario& orario,
                         AccessoGoogle::ApriBrowser browser)
    : archivio_(archivio) {
    const std::string api = configurazione.api;
    accesso_ = std::make_unique<AccessoGoogle>(std::move(configurazione), portachiavi, orario,
                                               std::move(browser));
    fonte_ = std::make_unique<FonteRegistrata>(*accesso_, *this);
    servizio_ = std::make_unique<ServizioDrive>(*fonte_, api, orario);
}

GoogleDrive::~GoogleDrive() = default;

// The first Permesso lets the factory ask and the last one destroyed forbids it again, so nested
// scopes keep asking allowed; without a linked factory only the count changes.
GoogleDrive::Permesso::Permesso(GoogleDrive& drive) : drive_(drive) {
    if (drive_.permessi_++ == 0 && drive_.fabbrica_) drive_.fabbrica_->puoChiedere = true;
}

GoogleDrive::Permesso::~Permesso() {
    if (--drive_.permessi_ == 0 && drive_.fabbrica_) drive_.fabbrica_->puoChiedere = false;
}

void GoogleDrive::collega(Fabbrica& fabbrica) {
    fabbrica_ = &fabbrica;
    fabbrica.apriDrive = [this](const RiferimentoLuogo& rif, std::function<bool()> puoChiedere) {
        return servizio_->apri(rif, std::move(puoChiedere));
    };
}

// With no account the token request lets the user choose one (the second argument is true); the
// account Google returns is registered.
QCoro::Task<std::string> GoogleDrive::accedi(std::optional<std::string> account) {
    if (account) account = accountNormale(*account);
    DescrittoreDrive d{true, account};
    AccessoDrive::Concesso c = co_await servizio_->accesso().token(std::move(d), !account);
    registra(c.account, true);
    co_return c.account;
}

std::vector<std::string> GoogleDrive::accountRegistrati() const {
    std::vector<std::string> fuori;
    const std::optional<std::string> testo = archivio_.valore(kChiaveAccount);
    if (!testo) return fuori;
    // Parsing raises nothing: an unreadable value or one that is not an array reads as no
    // accounts, and non-string entries are skipped.
    const nlohmann::json j = nlohmann::json::parse(*testo, nullptr, false);
    if (!j.is_array()) return fuori;
    for (const auto& a : j) {
        if (a.is_string()) fuori.push_back(a.get<std::string>());
    }
    return fuori;
}

// An empty account, or one already in the wanted state, leaves the archive untouched; otherwise
// the list is rewritten sorted.
void GoogleDrive::registra(const std::string& account, bool presente) {
    if (account.empty()) return;
    std::vector<std::string> tutti = accountRegistrati();
    const auto it = std::find(tutti.begin(), tutti.end(), account);
    if (presente == (it != tutti.end())) return;
    if (presente) {
        tutti.push_back(account);
    } else {
        tutti.erase(it);
    }
    std::sort(tutti.begin(), tutti.end());
    archivio_.impostaValore(kChiaveAccount, nlohmann::json(tutti).dump());
}

std::vector<std::string> GoogleDrive::accountNoti(const Registro& registro) const {
    // The set merges duplicates from the three sources and returns them sorted.
    std::set<std::string> tutti;
    for (auto& a : accountRegistrati())
        tutti.insert(std::move(a));
    for (auto& a : servizio_->accesso().accountConToken())
        tutti.insert(std::move(a));
    for (const auto& voce : registro.cassaforti()) {
        for (const auto& c : voce.copie) {
            if (c.tipo == "drive" && c.account) tutti.insert(accountNormale(*c.account));
        }
    }
    return {tutti.begin(), tutti.end()};
}

// Revokes and forgets the kept permission, drops the service's token for the account, then removes
// it from the registered list.
QCoro::Task<void> GoogleDrive::dimentica(std::string account) {
    account = accountNormale(account);
    std::vector<std::string> uno = {account};
    co_await accesso_->dimentica(std::move(uno));
    servizio_->accesso().dimenticaAccount(account);
    registra(account, false);
}

QCoro::Task<RiferimentoLuogo> GoogleDrive::nuovaReplica(std::string account,
                                                        std::string etichetta) {
    account = accountNormale(account);
    const std::string nome = nomeFileDaEtichetta(etichetta);
    DescrittoreDrive d{true, account};
    const std::string id = co_await servizio_->creaFile(std::move(d), nome,
                                                        Byte(kFirmaFile.begin(), kFirmaFile.end()));
    co_return RiferimentoLuogo{"drive", descrizioneDrive(account, nome), id,
                               std::string(kFormatoInFile), account};
}

QCoro::Task<RiferimentoLuogo> GoogleDrive::replicaEsistente(std::string account,
                                                            std::string testo) {
    account = accountNormale(account);
    const std::optional<std::string> id = idDriveDaTesto(testo);
    // Told in the dialog where the text was pasted: in the interface's language.
    if (!id) throw ErroreLuogo(traduci(kNonUnIdDrive));
    const char* nessuno =
        "Con quell'ID su Drive non c'è un Bunch tovrin (o tovrin non ha accesso a quel file).";
    // The in-file format is tried first, then no format; the first kind whose header reads gives
    // the reference.
    for (const bool inFile : {true, false}) {
        RiferimentoLuogo rif{"drive", "", *id,
                             inFile ? std::optional<std::string>(kFormatoInFile) : std::nullopt,
                             account};
        std::optional<TestataBunch> testata;
        try {
            auto luogo = servizio_->apri(rif, [] { return true; });
            testata = co_await Cassaforte::leggiTestata(*luogo);
        } catch (const ErroreLuogo& e) {
            // A missing file, or a file that is no container: the other kind may hold it.
            const std::string_view perche = e.what();
            // Only "not found" or "Permesso negato" errors pass on to the other kind; any other
            // place error is raised as is.
            if (perche.find("non trovat") == std::string_view::npos &&
                perche.find("Permesso negato") == std::string_view::npos)
                throw;
        } catch (const Errore&) {
            // not a container at all
        }
        if (!testata) continue;
        rif.descrizione = descrizioneDrive(account, testata->value("etichetta", std::string()));
        co_return rif;
    }
    // Neither kind yielded a header from that ID.
    throw ErroreLuogo(traduci(nessuno));
}

}  // namespace tovrin
