/*
 * Tests for how a replica's outcome is put into words and how its error text is sorted into a
 * cause. The first test builds outcomes with the esito helpers and compares what testoEsito
 * writes. The second gives causaDi a state and an error text and compares the code that
 * codiceCausa returns, or expects no cause. The third checks the problem wording that problemaDi
 * shows for a cause, with and without its second argument.
 */
#include "replication/replicas/esito_copia.h"

#include <gtest/gtest.h>

namespace tovrin {
namespace {

using Json = nlohmann::ordered_json;

TEST(EsitoCopia, OutcomeTexts) {
    // a and a2 share the id "A" and differ only in kdf.sale, so the test expects the
    // same-Bunch-other-header text; a and b differ in id, so it expects the other-Bunch text.
    const Json a = {{"id", "A"}, {"kdf", {{"sale", "1"}}}};
    const Json a2 = {{"id", "A"}, {"kdf", {{"sale", "2"}}}};
    const Json b = {{"id", "B"}};
    // Each case pairs a built outcome with the exact text it must produce.
    struct Caso {
        EsitoCopia esito;
        const char* testo;
    };
    // An unreachable outcome built directly with an empty optional error must read the same as one
    // from esitoIrraggiungibile with an empty text: the bare text with no reason after it. The
    // incompleta flag picks the wording: true gives "copia", false gives "replica".
    const Caso casi[] = {
        {esitoAllineata("c", 3), "allineata"},
        {esitoIrraggiungibile("c", ""), "non raggiungibile"},
        {{"c", StatoCopia::irraggiungibile, 0, false, std::nullopt}, "non raggiungibile"},
        {esitoIrraggiungibile("c", std::string(testi_esito::kSenzaTestata)),
         "non raggiungibile: il file della replica non c'è più (cancellato o spostato): non lo "
         "ricreo"},
        {esitoDiscorde("c", a, a2), "discorde: stesso Bunch ma testata diversa"},
        {esitoDiscorde("c", a, b), "discorde: è un altro Bunch"},
        {esitoIncompleta("c", true), "incompleta: alcuni file non sono integri in nessuna copia"},
        {esitoIncompleta("c", false),
         "incompleta: alcuni file non sono integri in nessuna replica"},
    };
    // Compared one by one so that a failure shows which outcome text differs.
    for (const auto& caso : casi)
        EXPECT_EQ(testoEsito(caso.esito), caso.testo);
    // The state's own name differs from the outcome text of the same state.
    EXPECT_EQ(testoStato(StatoCopia::irraggiungibile), "irraggiungibile");
}

// Every error text the places and the disk commands produce, with the cause it must give.
TEST(EsitoCopia, CauseOfEveryErrorText) {
    // A state, the error text that goes with it, and the expected cause code; nullptr means no
    // cause at all.
    struct Caso {
        StatoCopia stato;
        std::string errore;
        const char* causa;
    };
    // Shorthand, since most cases are unreachable replicas.
    const auto irr = StatoCopia::irraggiungibile;
    // The uppercase "È UN ALTRO BUNCH" must give the same cause as the lowercase one, so the test
    // expects that match to ignore case. The last group puts words like "permesso", "Spazio" and
    // "Rete" inside paths and labels and still expects the cause set by the message's fixed
    // wording.
    const Caso casi[] = {
        {StatoCopia::allineata, "", nullptr},
        {StatoCopia::discorde, "è un altro Bunch", "altro-bunch"},
        {StatoCopia::discorde, "È UN ALTRO BUNCH", "altro-bunch"},
        {StatoCopia::discorde, "stesso Bunch ma testata diversa", "testata-diversa"},
        {StatoCopia::incompleta, "alcuni file non sono integri in nessuna copia", "file-guasti"},
        // The alignment's own texts.
        {irr, std::string(testi_esito::kSenzaTestata), "non-trovata"},
        {irr, "", "sconosciuta"},
        // The container.
        {irr,
         "Il file della replica non c'è più (o è vuoto): non lo ricreo. Se l'hai cancellato tu, "
         "togli la replica dall'elenco.",
         "non-trovata"},
        {irr, "Non è un file di un Bunch tovrin (firma mancante).", "non-trovata"},
        {irr,
         "Il file del Bunch contiene blocchi che questa versione di tovrin non sa leggere "
         "(versione più nuova, o file guasto): aggiorna l'app; non scrivo per non rovinarlo.",
         "sconosciuta"},
        {irr,
         "Il file del Bunch è guasto a metà: dopo il punto guasto ci sono ancora blocchi validi "
         "e non scrivo per non perderli. Usa «Verifica e ripara».",
         "sconosciuta"},
        {irr, "Il file non sa né accodare né riscrivere.", "sconosciuta"},
        {irr,
         "Il file del Bunch cambia di continuo mentre scrivo (altro dispositivo): riprova fra "
         "poco.",
         "sconosciuta"},
        {irr, "Il file contiene blocchi di una versione più nuova di tovrin: aggiorna l'app.",
         "sconosciuta"},
        {irr, "Il file contiene blocchi di una versione più nuova di tovrin: non lo riscrivo.",
         "sconosciuta"},
        {irr, "Il file sta ancora ricevendo dati (sincronizzazione in corso): riprova fra poco.",
         "sconosciuta"},
        {irr, "Questo tipo di replica non si può sostituire con una lapide.", "sconosciuta"},
        {irr, "La lapide non risulta scritta: riprova.", "sconosciuta"},
        {irr, "Questo tipo di replica non si può cancellare da qui: cancellala tu.", "sconosciuta"},
        {irr, "Percorso non valido: seg/a/b", "sconosciuta"},
        {irr, "Operazione non disponibile per questo file: accoda.", "sconosciuta"},
        {irr,
         "Il Bunch «Rete di casa» è stato cancellato da «Portatile» il 01/02/2026 10:00: questa "
         "replica è una lapide.",
         "sconosciuta"},
        // Opening places.
        {irr,
         "Questa replica è su Google Drive: per ora si apre dalla web app nel browser "
         "(permesso).",
         "permesso"},
        {irr,
         "Il file aperto in modalità «apri e salva» non è più in questo browser: riaprilo con "
         "«Aggiungi una replica esistente» → «Apri un file (apri e salva)…».",
         "sconosciuta"},
        {irr, "Riferimento al file perso: aggiungilo di nuovo.", "sconosciuta"},
        {irr, "Riferimento alla cartella perso: aggiungila di nuovo.", "sconosciuta"},
        {irr, "Replica non più presente nell'archivio del browser.", "sconosciuta"},
        {irr, "Tipo di replica sconosciuto: x.", "sconosciuta"},
        {irr,
         "Questa replica è nella cartella di Google Drive per il desktop: tovrin non ci scrive "
         "mai, perché quando due computer scrivono insieme Google tiene solo l'ultima versione. "
         "Usa «Passa a Drive online…».",
         "sconosciuta"},
        {irr, "errore del disco", "sconosciuta"},
        // Google Drive.
        {irr, "Accesso a Google Drive da rinnovare: permesso da confermare con «Riprova ora».",
         "permesso"},
        {irr, "Spazio di Google Drive esaurito (quota).", "spazio"},
        // The disk commands: system failures in the form "{operation} non riuscita ({path}): …".
        {irr, "Apertura non riuscita (/Users/m/a.tovrin): No such file or directory",
         "non-trovata"},
        {irr, "Apertura non riuscita (/Users/m/a.tovrin): Permission denied", "permesso"},
        {irr, "Apertura non riuscita (/Users/m/a.tovrin): Operation not permitted", "permesso"},
        {irr, "Scrittura non riuscita (/Volumes/USB/a.tovrin): No space left on device", "spazio"},
        {irr, "Scrittura su disco non riuscita (/Volumes/USB): Disk quota exceeded", "spazio"},
        {irr, "Lettura non riuscita (/Volumes/NAS/a.tovrin): Connection timed out", "rete"},
        {irr, "Lettura non riuscita (/Volumes/NAS/a.tovrin): Connection refused", "rete"},
        {irr, "Lettura non riuscita (/Volumes/NAS/a.tovrin): Network is unreachable", "rete"},
        {irr, "Lettura non riuscita (/Volumes/USB/a.tovrin): Input/output error", "sconosciuta"},
        {irr, "Blocco del file non riuscita (/a.tovrin): Resource temporarily unavailable",
         "sconosciuta"},
        {irr, "Troncamento non riuscita (/a.tovrin): File too large", "sconosciuta"},
        {irr, "Lettura della cartella non riuscita (/x): Not a directory", "sconosciuta"},
        {irr, "Creazione della cartella non riuscita (/x): Read-only file system", "sconosciuta"},
        {irr, "Cartella non trovata: /Volumes/USB", "non-trovata"},
        {irr, "Il file è occupato da un altro programma: riprova fra poco.", "sconosciuta"},
        {irr, "Il file del Bunch è occupato da un altro programma: riprova fra poco.",
         "sconosciuta"},
        {irr, "La cartella deve essere un percorso assoluto.", "sconosciuta"},
        {irr, "Sottocartella non valida: a b", "sconosciuta"},
        {irr, "Cartella non valida: x", "sconosciuta"},
        {irr, "Percorso senza cartella", "sconosciuta"},
        {irr, "Dati non validi: carattere non valido", "sconosciuta"},
        {irr, "Si cancellano solo file .tovrin.", "sconosciuta"},
        {irr, "Questo file non è un Bunch tovrin: non lo cancello.", "sconosciuta"},
        {irr,
         "Il file del Bunch è guasto: dopo il punto in cui scriverei ci sono ancora blocchi "
         "integri, che andrebbero persi. Non scrivo: usa «Verifica e ripara».",
         "sconosciuta"},
        {irr, "Cartella dei dati dell'app non disponibile: solo su Android.", "sconosciuta"},
        // What the user named does not decide: paths and labels are not read.
        {irr, "Apertura non riuscita (/Users/m/Segreteria/a.tovrin): No such file or directory",
         "non-trovata"},
        {irr, "Apertura non riuscita (/Users/m/permesso (2)/a.tovrin): No such file or directory",
         "non-trovata"},
        {irr, "Cartella non trovata: /Volumes/Rete", "non-trovata"},
        {irr,
         "Il Bunch «Spazio non trovato» è stato cancellato da «x» il 01/02/2026 10:00: questa "
         "replica è una lapide.",
         "sconosciuta"},
    };
    // ASSERT_TRUE ends the test before *causa is dereferenced when no cause came back, and each
    // message names the error text that failed.
    for (const auto& caso : casi) {
        const auto causa = causaDi(caso.stato, caso.errore);
        // An aligned replica with no error must yield no cause at all, not a cause of
        // "sconosciuta".
        if (caso.causa == nullptr) {
            EXPECT_FALSE(causa) << caso.errore;
        } else {
            ASSERT_TRUE(causa) << caso.errore;
            EXPECT_EQ(codiceCausa(*causa), caso.causa) << caso.errore;
        }
    }
}

// With true as its second argument, problemaDi changes the "not found" wording to the
// removable-disk one.
TEST(EsitoCopia, ProblemShownForACause) {
    EXPECT_EQ(problemaDi(Causa::nonTrovata), "la cartella non si trova");
    EXPECT_EQ(problemaDi(Causa::nonTrovata, true), "non collegata (disco rimovibile)");
    EXPECT_EQ(problemaDi(Causa::permesso, true), "accesso alla cartella non concesso");
    // causaDi also takes a whole outcome: the quota text inside it gives the space cause, shown as
    // a full disk.
    const EsitoCopia e = esitoIrraggiungibile("c", "Spazio di Google Drive esaurito (quota).");
    EXPECT_EQ(problemaDi(*causaDi(e)), "il disco è pieno");
}

}  // namespace
}  // namespace tovrin
