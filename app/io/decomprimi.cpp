/*
 * Decompresses gzip and ZIP data in memory under limits on output size, and compresses bytes to
 * gzip. zlib allocates through allocaZ and liberaZ, which keep each block's size in a header word
 * so the block can be wiped before it is freed. gunzip and ArchivioZip::leggi both read in 64 KiB
 * chunks and count each chunk through a LimiteEspansione before appending it to a ScrittoreSicuro.
 * When the limit throws, they release the library stream first and then rethrow. ArchivioZip wraps
 * a libzip handle opened over the caller's buffer and keeps one limit for every entry it reads, so
 * the output of all entries adds up.
 */
#include "app/io/decomprimi.h"

#include <string.h>
#include <zip.h>
#include <zlib.h>

#include <cstdlib>
#include <cstring>

#include "app/io/lettura.h"
#include "app/io/testo_sicuro.h"
#include "app/messages/messaggi.h"

namespace tovrin {

namespace {

// zlib's window holds plain text: wipe what it frees.
voidpf allocaZ(voidpf, uInt n, uInt dimensione) {
    // Each block is laid out as a size_t header holding the byte count, followed by the payload;
    // zlib receives the pointer just past the header.
    const std::size_t totale = static_cast<std::size_t>(n) * dimensione;
    auto* p = static_cast<std::size_t*>(std::malloc(totale + sizeof(std::size_t)));
    if (p == nullptr) return Z_NULL;
    *p = totale;
    return p + 1;
}

void liberaZ(voidpf, voidpf indirizzo) {
    if (indirizzo == Z_NULL) return;
    // Steps back to the header to recover the length, so the pointer must have come from allocaZ.
    auto* p = static_cast<std::size_t*>(indirizzo) - 1;
    explicit_bzero(p + 1, *p);
    std::free(p);
}

[[noreturn]] void troppoGrande() {
    throw ErroreImportazione(
        traduci("Il file compresso si espande troppo: sembra fatto per esaurire la memoria, e "
                "non lo apro."));
}

}  // namespace

void LimiteEspansione::conta(std::size_t n) {
    usciti_ += n;
    if (usciti_ > kTotale) troppoGrande();
    // Example: with 10,000 compressed bytes, output up to 16 MiB passes at any ratio. The first
    // count past 16 MiB gives 16,777,216/200 = 83,886, which is over 10,000, so it throws. Past
    // 256 MiB it throws whatever the ratio.
    if (usciti_ > kSoglia && usciti_ / kRapporto > compressi_) troppoGrande();
}

BufferSicuro gunzip(VistaByte byte) {
    LimiteEspansione limite(byte.size());
    z_stream z{};
    z.zalloc = allocaZ;
    z.zfree = liberaZ;
    // Adding 16 to the 15-bit window makes inflate expect a gzip header and trailer rather than a
    // raw zlib stream.
    if (inflateInit2(&z, 15 + 16) != Z_OK) throw std::bad_alloc();
    ScrittoreSicuro uscita;
    BufferSicuro blocco(64 * 1024);
    z.next_in = const_cast<Bytef*>(byte.data());
    z.avail_in = static_cast<uInt>(byte.size());
    bool finito = false;
    for (;;) {
        z.next_out = blocco.data();
        z.avail_out = static_cast<uInt>(blocco.size());
        const int r = inflate(&z, Z_NO_FLUSH);
        const std::size_t prodotti = blocco.size() - z.avail_out;
        try {
            // The chunk is counted before it is appended, so a chunk that crosses a limit is never
            // stored.
            limite.conta(prodotti);
        } catch (...) {
            // Ends the inflate state, whose memory is wiped through liberaZ, before the exception
            // leaves.
            inflateEnd(&z);
            throw;
        }
        uscita << std::string_view(reinterpret_cast<const char*>(blocco.data()), prodotti);
        if (r == Z_STREAM_END) {
            finito = true;
            // Another member may follow.
            if (z.avail_in == 0) break;
            // Leftover input after a member's end is decoded as a further member. finito is
            // cleared again so that a truncated later member reads as damaged; a failed reset
            // stops the loop with finito still true.
            if (inflateReset(&z) != Z_OK) break;
            finito = false;
            continue;
        }
        // Z_BUF_ERROR with a full output buffer only means there was no room, so the loop goes
        // round again to drain it; any other error stops with finito false.
        if (r != Z_OK && !(r == Z_BUF_ERROR && z.avail_out == 0)) break;
        // All input is consumed yet output space remains, so inflate cannot progress: the stream
        // is truncated.
        if (z.avail_in == 0 && z.avail_out != 0) break;
    }
    inflateEnd(&z);
    if (!finito) throw ErroreImportazione(traduci("Il file gzip è rovinato o incompleto."));
    return uscita.prendi();
}

BufferSicuro gzip(VistaByte byte) {
    z_stream z{};
    z.zalloc = allocaZ;
    z.zfree = liberaZ;
    // Level 9, a gzip wrapper (15+16) and memLevel 9.
    if (deflateInit2(&z, 9, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY) != Z_OK) {
        throw std::bad_alloc();
    }
    // deflateBound gives the worst-case output size, so one Z_FINISH call must complete; any other
    // result is reported as bad_alloc.
    BufferSicuro uscita(deflateBound(&z, byte.size()));
    z.next_in = const_cast<Bytef*>(byte.data());
    z.avail_in = static_cast<uInt>(byte.size());
    z.next_out = uscita.data();
    z.avail_out = static_cast<uInt>(uscita.size());
    const int r = deflate(&z, Z_FINISH);
    const std::size_t scritti = uscita.size() - z.avail_out;
    deflateEnd(&z);
    if (r != Z_STREAM_END) throw std::bad_alloc();
    return BufferSicuro::da(uscita.vista().first(scritti));
}

// The limit's ratio is measured against the whole archive's compressed size, not against each
// entry.
ArchivioZip::ArchivioZip(void* zip, std::size_t dimensione) : zip_(zip), limite_(dimensione) {}

ArchivioZip::~ArchivioZip() {
    zip_discard(static_cast<zip_t*>(zip_));
}

std::unique_ptr<ArchivioZip> ArchivioZip::apri(VistaByte byte) {
    if (byte.empty()) return nullptr;
    zip_error_t errore;
    zip_error_init(&errore);
    // The final 0 tells libzip not to free the caller's buffer.
    zip_source_t* sorgente = zip_source_buffer_create(byte.data(), byte.size(), 0, &errore);
    if (sorgente == nullptr) {
        zip_error_fini(&errore);
        return nullptr;
    }
    zip_t* z = zip_open_from_source(sorgente, ZIP_RDONLY, &errore);
    zip_error_fini(&errore);
    if (z == nullptr) {
        // After a failed open the source has no owner, so it is freed here; once open, zip_discard
        // in the destructor releases it.
        zip_source_free(sorgente);
        return nullptr;
    }
    return std::unique_ptr<ArchivioZip>(new ArchivioZip(z, byte.size()));
}

std::int64_t ArchivioZip::voci() const {
    return zip_get_num_entries(static_cast<zip_t*>(zip_), 0);
}

std::string ArchivioZip::nome(std::int64_t indice) const {
    const char* n = zip_get_name(static_cast<zip_t*>(zip_), static_cast<zip_uint64_t>(indice), 0);
    return n == nullptr ? std::string() : std::string(n);
}

std::optional<std::int64_t> ArchivioZip::trova(std::string_view nome) const {
    const std::string n(nome);
    const zip_int64_t i = zip_name_locate(static_cast<zip_t*>(zip_), n.c_str(), 0);
    if (i < 0) return std::nullopt;
    return i;
}

bool ArchivioZip::cifrata(std::int64_t indice) const {
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(static_cast<zip_t*>(zip_), static_cast<zip_uint64_t>(indice), 0, &st) != 0) {
        return false;
    }
    // A failed stat, or an entry with no valid encryption field, reads as not encrypted.
    return (st.valid & ZIP_STAT_ENCRYPTION_METHOD) != 0 && st.encryption_method != ZIP_EM_NONE;
}

std::optional<BufferSicuro> ArchivioZip::leggi(std::int64_t indice, const BufferSicuro* password) {
    auto* z = static_cast<zip_t*>(zip_);
    const auto i = static_cast<zip_uint64_t>(indice);
    zip_file_t* f = nullptr;
    if (password != nullptr) {
        // libzip wants a C string; the copy is guarded and wiped.
        BufferSicuro pw(password->size() + 1);
        if (!password->empty()) std::memcpy(pw.data(), password->data(), password->size());
        f = zip_fopen_index_encrypted(z, i, 0, reinterpret_cast<const char*>(pw.data()));
    } else {
        f = zip_fopen_index(z, i, 0);
    }
    if (f == nullptr) return std::nullopt;
    ScrittoreSicuro uscita;
    BufferSicuro blocco(64 * 1024);
    bool riuscito = true;
    for (;;) {
        const zip_int64_t n = zip_fread(f, blocco.data(), blocco.size());
        // A negative count is a read or decryption error; nothing read so far is returned.
        if (n < 0) {
            riuscito = false;
            break;
        }
        if (n == 0) break;
        try {
            limite_.conta(static_cast<std::size_t>(n));
        } catch (...) {
            zip_fclose(f);
            throw;
        }
        uscita << std::string_view(reinterpret_cast<const char*>(blocco.data()),
                                   static_cast<std::size_t>(n));
    }
    // The check of an AES entry's authentication code ends here.
    if (zip_fclose(f) != 0) riuscito = false;
    // Any read or close failure discards the output, so a wrong password yields nullopt and never
    // a partial plaintext.
    if (!riuscito) return std::nullopt;
    return uscita.prendi();
}

}  // namespace tovrin
