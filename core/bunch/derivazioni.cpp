/*
 * Gives the password forms an opening tries, and runs key derivation off the calling thread.
 * formaNfc converts the UTF-8 password to UTF-16. It returns nothing when ICU finds the text
 * already normalized or when any ICU step fails; otherwise it normalizes the text and converts it
 * back to UTF-8. formeDa puts that form, when there is one, before a copy of the typed bytes.
 * derivaSuPool hands derivaChiave to the Qt thread pool and resumes the coroutine with the key or
 * the exception.
 */
#include "core/bunch/derivazioni.h"

#include <qcoro/qcorofuture.h>
#include <unicode/unorm2.h>
#include <unicode/ustring.h>

#include <QFuture>
#include <QtConcurrent/QtConcurrentRun>
#include <exception>
#include <memory>

namespace tovrin {

namespace {

// What the pool job hands back: the key, or the exception derivaChiave threw. It travels behind a
// shared pointer, so the future holds only the pointer.
struct EsitoKdf {
    BufferSicuro chiave;
    std::exception_ptr errore;
};

}  // namespace

std::optional<BufferSicuro> formaNfc(const BufferSicuro& password) {
    if (password.empty()) return std::nullopt;
    const auto n8 = static_cast<std::int32_t>(password.size());
    UErrorCode stato = U_ZERO_ERROR;
    const UNormalizer2* nfc = unorm2_getNFCInstance(&stato);
    if (U_FAILURE(stato)) return std::nullopt;

    // One UTF-8 byte never gives more than one UTF-16 unit; NFC grows a text at most threefold.
    BufferSicuro u16((password.size() + 1) * sizeof(UChar));
    std::int32_t n16 = 0;
    u_strFromUTF8(reinterpret_cast<UChar*>(u16.data()), n8 + 1, &n16, password.testo().data(), n8,
                  &stato);
    // Invalid UTF-8 ends here with nothing, and the caller keeps only the typed form.
    if (U_FAILURE(stato)) return std::nullopt;
    if (unorm2_isNormalized(nfc, reinterpret_cast<const UChar*>(u16.data()), n16, &stato) ||
        U_FAILURE(stato)) {
        return std::nullopt;
    }
    // Worked example: "e" plus a combining acute is 3 UTF-8 bytes and n16 = 2, so capienza = 7;
    // NFC yields the single unit é, so nn = 1.
    const std::int32_t capienza = n16 * 3 + 1;
    BufferSicuro normale(static_cast<std::size_t>(capienza) * sizeof(UChar));
    const std::int32_t nn =
        unorm2_normalize(nfc, reinterpret_cast<const UChar*>(u16.data()), n16,
                         reinterpret_cast<UChar*>(normale.data()), capienza, &stato);
    if (U_FAILURE(stato)) return std::nullopt;
    // Up to 3 UTF-8 bytes per UTF-16 unit, plus the terminator. For nn = 1 that is 4 bytes, of
    // which n = 2 are used.
    BufferSicuro u8(static_cast<std::size_t>(nn) * 3 + 1);
    std::int32_t n = 0;
    u_strToUTF8(reinterpret_cast<char*>(u8.data()), static_cast<std::int32_t>(u8.size()), &n,
                reinterpret_cast<const UChar*>(normale.data()), nn, &stato);
    if (U_FAILURE(stato)) return std::nullopt;
    return BufferSicuro::da(VistaByte(u8.data(), static_cast<std::size_t>(n)));
}

std::vector<BufferSicuro> formeDa(const BufferSicuro& password) {
    std::vector<BufferSicuro> forme;
    if (auto nfc = formaNfc(password)) forme.push_back(std::move(*nfc));
    forme.push_back(password.copia());
    return forme;
}

QCoro::Task<BufferSicuro> derivaSuPool(const BufferSicuro& password, Byte sale, ParametriKdf p) {
    // password is captured by reference, so the caller must keep it alive until this task resumes.
    auto lavoro = [&password, sale = std::move(sale), p] {
        auto esito = std::make_shared<EsitoKdf>();
        try {
            esito->chiave = derivaChiave(password.vista(), sale, p);
        } catch (...) {
            esito->errore = std::current_exception();
        }
        return esito;
    };
    auto futuro = QtConcurrent::run(std::move(lavoro));
    std::shared_ptr<EsitoKdf> esito = co_await futuro;
    // A failure on the pool thread surfaces here, in the awaiting coroutine.
    if (esito->errore) std::rethrow_exception(esito->errore);
    co_return std::move(esito->chiave);
}

}  // namespace tovrin
