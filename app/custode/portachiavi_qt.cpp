#include "app/custode/portachiavi_qt.h"

#include <qt6keychain/keychain.h>
#include <sodium.h>

#include <QCoro/QCoroSignal>
#include <memory>

namespace tovrin {

namespace {

// Runs a job to its end; a failure other than "no such item" is raised with the store's
// reason. Answers whether the item was there.
QCoro::Task<bool> esegui(QKeychain::Job& job, const std::string& id) {
    job.setAutoDelete(false);
    job.setKey(QString::fromStdString(id));
    job.start();
    co_await qCoro(&job, &QKeychain::Job::finished);
    switch (job.error()) {
        case QKeychain::NoError:
            co_return true;
        case QKeychain::EntryNotFound:
            co_return false;
        case QKeychain::NoBackendAvailable:
        case QKeychain::NotImplemented:
            throw ErrorePortachiavi(job.errorString().toStdString(), true);
        default:
            throw ErrorePortachiavi(job.errorString().toStdString(), false);
    }
}

}  // namespace

PortachiaviQt::PortachiaviQt(QString servizio) : servizio_(std::move(servizio)) {}

QCoro::Task<void> PortachiaviQt::salva(std::string id, BufferSicuro segreto) {
    QKeychain::WritePasswordJob job(servizio_);
    // The job reads the bytes where they are: no copy outside guarded memory on our side.
    job.setBinaryData(QByteArray::fromRawData(reinterpret_cast<const char*>(segreto.data()),
                                              static_cast<qsizetype>(segreto.size())));
    co_await esegui(job, id);
}

QCoro::Task<std::optional<BufferSicuro>> PortachiaviQt::leggi(std::string id) {
    QKeychain::ReadPasswordJob job(servizio_);
    if (!co_await esegui(job, id)) co_return std::nullopt;
    QByteArray letti = job.binaryData();
    BufferSicuro segreto(static_cast<std::size_t>(letti.size()));
    std::copy(letti.cbegin(), letti.cend(), reinterpret_cast<char*>(segreto.data()));
    // Wipes the job's own copy, which `letti` shares.
    sodium_memzero(const_cast<char*>(letti.constData()), static_cast<std::size_t>(letti.size()));
    co_return segreto;
}

QCoro::Task<void> PortachiaviQt::cancella(std::string id) {
    QKeychain::DeletePasswordJob job(servizio_);
    co_await esegui(job, id);
}

}  // namespace tovrin
