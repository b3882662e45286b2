/*
 * Puts text on the system clipboard through a Lavagna and, for secrets, clears it later, but only
 * while the clipboard still holds them. LavagnaQt wraps the QGuiApplication clipboard and reports
 * that there is none when the running application is not a GUI one. Appunti keeps a keyed BLAKE2b
 * fingerprint of the last secret copied and compares it with a fingerprint of the clipboard's
 * current text. That comparison decides whether the timer from Orario, the lock or the quit may
 * clear it. DatiSegreti serves the secret from guarded memory only when asked, and marks it for
 * clipboard managers.
 */
#include "host/appunti.h"

#include <sodium.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

#include "core/crypto/impronte.h"

namespace tovrin {

using nlohmann::json;

namespace {

// Both the run's key and each fingerprint are 32 bytes.
constexpr std::size_t kLunghezzaChiave = 32;
constexpr std::size_t kLunghezzaImpronta = 32;
const QString kTesto = QStringLiteral("text/plain");
const QString kTestoUtf8 = QStringLiteral("text/plain;charset=utf-8");
// The mark KDE's, GNOME's and most other clipboard managers read to keep a copy out of their
// history.
const QString kSuggerimento = QStringLiteral("x-kde-passwordManagerHint");

// Zeroes the bytes before clearing, so the short-lived copies of clipboard text are wiped rather
// than just released.
void cancella(QByteArray& b) {
    if (!b.isEmpty()) sodium_memzero(b.data(), static_cast<std::size_t>(b.size()));
    b.clear();
}

void cancella(QString& s) {
    // QString holds UTF-16, so the byte count is the length times sizeof(QChar).
    if (!s.isEmpty()) sodium_memzero(s.data(), static_cast<std::size_t>(s.size()) * sizeof(QChar));
    s.clear();
}

// The secret stays in guarded memory while it sits in the clipboard; whoever pastes gets a
// copy made on request, and the bytes are wiped when the clipboard lets go of it.
class DatiSegreti : public QMimeData {
  public:
    explicit DatiSegreti(BufferSicuro segreto) : segreto_(std::move(segreto)) {}

    QStringList formats() const override { return {kTestoUtf8, kTesto, kSuggerimento}; }

  protected:
    QVariant retrieveData(const QString& tipo, QMetaType preferito) const override {
        // The hint format is answered with the word "secret" and never with the secret itself.
        if (tipo == kSuggerimento) return QByteArray("secret");
        if (tipo != kTesto && tipo != kTestoUtf8) return {};
        const auto* dati = reinterpret_cast<const char*>(segreto_.data());
        const auto n = static_cast<qsizetype>(segreto_.size());
        // A caller asking for a QString, such as QMimeData::text(), gets decoded UTF-8; any other
        // request gets the raw bytes.
        if (preferito.id() == QMetaType::QString) return QString::fromUtf8(dati, n);
        return QByteArray(dati, n);
    }

  private:
    BufferSicuro segreto_;
};

// Null when the application is only a QCoreApplication, because QGuiApplication::clipboard needs a
// GUI application.
QClipboard* appuntiDiSistema() {
    return qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr
               ? QGuiApplication::clipboard()
               : nullptr;
}

}  // namespace

bool LavagnaQt::scrivi(std::unique_ptr<QMimeData> dati) {
    QClipboard* appunti = appuntiDiSistema();
    if (appunti == nullptr) return false;
    // The clipboard takes ownership of the data.
    appunti->setMimeData(dati.release());
    return true;
}

std::optional<QString> LavagnaQt::testo() const {
    QClipboard* appunti = appuntiDiSistema();
    if (appunti == nullptr) return std::nullopt;
    // Some platforms answer an empty clipboard with no data at all.
    const QMimeData* dati = appunti->mimeData();
    // Missing data or data without text reads as "" rather than nullopt, so it counts as empty
    // rather than unreadable.
    return dati != nullptr && dati->hasText() ? dati->text() : QString();
}

void LavagnaQt::svuota() {
    if (QClipboard* appunti = appuntiDiSistema()) appunti->clear();
}

Appunti::Appunti(Lavagna& lavagna, Orario& orario)
    : lavagna_(lavagna), orario_(orario), chiave_(BufferSicuro::casuale(kLunghezzaChiave)) {}

Appunti::~Appunti() = default;

// Keyed with this run's random key, so a fingerprint matches a text only within the same run.
Byte Appunti::improntaDi(VistaByte testo) const {
    return blake2b(testo, kLunghezzaImpronta, chiave_);
}

std::optional<Byte> Appunti::improntaAttuale() const {
    std::optional<QString> testo = lavagna_.testo();
    if (!testo) return std::nullopt;
    // Hashes the same UTF-8 bytes that copiaSegreto hashed, then wipes both the QString and its
    // UTF-8 copy.
    QByteArray utf8 = testo->toUtf8();
    cancella(*testo);
    Byte impronta = improntaDi(VistaByte(reinterpret_cast<const std::uint8_t*>(utf8.constData()),
                                         static_cast<std::size_t>(utf8.size())));
    cancella(utf8);
    return impronta;
}

void Appunti::dimentica() {
    impronta_.clear();
    // Drops the timer object together with the fingerprint, so nothing of the previous secret
    // remains.
    sveglia_.reset();
}

bool Appunti::copia(std::string_view testo) {
    // Whatever was ours is replaced, so there is nothing left to clear.
    dimentica();
    auto dati = std::make_unique<QMimeData>();
    dati->setText(QString::fromUtf8(testo.data(), static_cast<qsizetype>(testo.size())));
    if (!lavagna_.scrivi(std::move(dati))) return false;
    const std::optional<QString> letto = lavagna_.testo();
    // Success means the clipboard reads back exactly the bytes given.
    return letto && letto->toUtf8() == QByteArrayView(testo.data(), testo.size());
}

bool Appunti::copiaSegreto(BufferSicuro segreto, std::chrono::seconds dopo) {
    dimentica();
    // The fingerprint is taken before the secret is moved into the clipboard data.
    Byte impronta = improntaDi(segreto);
    if (!lavagna_.scrivi(std::make_unique<DatiSegreti>(std::move(segreto)))) return false;
    // Remembered before checking: if the check cannot read it, it may still be there.
    impronta_ = std::move(impronta);
    const std::optional<Byte> attuale = improntaAttuale();
    const bool copiato = attuale && *attuale == impronta_;
    // A readable clipboard that differs means the copy did not take, so nothing is remembered. An
    // unreadable one returns false but keeps the fingerprint, and the timer is still set.
    if (attuale && !copiato) {
        impronta_.clear();
        return false;
    }
    // The timer is set only when dopo is above zero, so 0 means the secret is cleared only by the
    // lock or the quit.
    if (dopo.count() > 0) sveglia_ = orario_.sveglia(dopo, [this] { svuotaSeSegreto(); });
    return copiato;
}

Svuotamento Appunti::svuotaSeSegreto() {
    if (impronta_.empty()) return Svuotamento::nessunSegreto;
    const std::optional<Byte> prima = improntaAttuale();
    // Only a readable and different text stops the clearing; an unreadable clipboard falls through
    // and is cleared anyway.
    if (prima && *prima != impronta_) {
        dimentica();
        return Svuotamento::cambiati;
    }
    lavagna_.svuota();
    // Counted as cleared only when the reread gives an empty text. Otherwise the fingerprint
    // stays, so the next call tries again.
    const std::optional<QString> dopo = lavagna_.testo();
    if (!dopo || !dopo->isEmpty()) return Svuotamento::nonRiuscito;
    dimentica();
    return Svuotamento::svuotati;
}

// The seconds are named only for a copied secret with a positive delay. For example, a secret with
// 30s gives argomenti ["30"].
json avvisoCopia(bool copiato, bool segreto, std::chrono::seconds dopo) {
    if (!copiato)
        return {{"copiato", false},
                {"avviso", "Il browser non permette di copiare negli appunti."},
                {"argomenti", json::array()}};
    if (segreto && dopo.count() > 0)
        return {{"copiato", true},
                {"avviso", "Copiato. Gli appunti si svuotano tra {0} secondi."},
                {"argomenti", json::array({std::to_string(dopo.count())})}};
    return {{"copiato", true}, {"avviso", "Copiato."}, {"argomenti", json::array()}};
}

std::vector<Comando> Appunti::comandi() {
    return {
        {"appunti_copia",
         {{"testo", TipoArgomento::testo}},
         TipoRisultato::json,
         GestoreSincrono([this](const Argomenti& a) -> Risultato {
             // A copy made through this command is never a secret, so its notice has no seconds.
             const bool copiato = copia(a.testo("testo"));
             return avvisoCopia(copiato, false, std::chrono::seconds(0));
         })},
    };
}

std::vector<Comando> comandiProvaAppunti(const Lavagna& lavagna) {
    return {
        {"prova_appunti",
         {{"atteso", TipoArgomento::segreto}},
         TipoRisultato::json,
         GestoreSincrono([&lavagna](const Argomenti& a) -> Risultato {
             const std::optional<QString> ora = lavagna.testo();
             const BufferSicuro atteso = a.segreto("atteso");
             const std::string_view t = atteso.testo();
             // Answers two booleans only, so the page never sees the clipboard's text.
             return nlohmann::json{
                 {"uguale",
                  ora && *ora == QString::fromUtf8(t.data(), static_cast<qsizetype>(t.size()))},
                 {"vuoto", ora && ora->isEmpty()}};
         })},
    };
}

}  // namespace tovrin
