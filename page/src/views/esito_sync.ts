// What the synchronisation panel shows and when, from the snapshot's progress record and the
// time alone; the record itself (steps, causes) comes from the engine. No DOM here.

import { linguaAttuale, plurale, traduci } from "../messaggi";
import type { Allineamento, VoceAllineamento } from "../shell/stato";

// An automatic alignment shorter than this never shows; a user's successful one stays this
// long after it ends.
export const RITARDO_AUTOMATICA_MS = 350;
export const PERMANENZA_MS = 6000;

// Time and timers, injectable so that a test moves time by hand.
export interface Orologio {
    adesso(): number;
    // Runs fai after ms; answers a function that calls it off.
    dopo(ms: number, fai: () => void): () => void;
}

// What the panel remembers between redraws. Runs are told apart by their start time.
export interface Memoria {
    forzataPer: number | null; // the run the header's button asked to see
    chiusaPer: number | null; // the run the user closed
    esitoMostrato: string | null; // the last automatic failure shown, by its outcome
    corsaMostrata: number | null; // ... and the run that showed it
    visibile: boolean;
}

export function memoriaIniziale(): Memoria {
    return { forzataPer: null, chiusaPer: null, esitoMostrato: null, corsaMostrata: null, visibile: false };
}

export interface Decisione {
    visibile: boolean;
    // Redraw after this many ms: the moment the answer changes by time alone.
    ridisegnaTra: number | null;
    memoria: Memoria;
}

export function riuscita(a: Allineamento): boolean {
    return a.esito === "ok";
}

// The outcome of a finished run: its result and every replica's state.
export function chiaveEsito(a: Allineamento): string {
    return JSON.stringify([a.esito, a.errore, a.copie.map((c) => [c.id, c.stato, c.causa])]);
}

// Whether the panel shows, by the rules in order: forced; closed for this run; running; ended.
export function decidi(
    corrente: Allineamento | null,
    bunchNoto: boolean,
    m: Memoria,
    adesso: number,
): Decisione {
    const esito = (
        visibile: boolean,
        ridisegnaTra: number | null = null,
        piu: Partial<Memoria> = {},
    ): Decisione => ({
        visibile,
        ridisegnaTra,
        memoria: { ...m, ...piu, visibile },
    });
    if (corrente === null || !bunchNoto) return esito(false);
    const corsa = corrente.iniziata;
    if (m.forzataPer === corsa) return esito(true);
    if (m.chiusaPer === corsa) return esito(false);
    const utente = corrente.origine === "utente";

    if (corrente.finita === null) {
        if (utente) return esito(true);
        const durata = adesso - corsa;
        if (durata >= RITARDO_AUTOMATICA_MS) return esito(true);
        return esito(false, RITARDO_AUTOMATICA_MS - durata);
    }

    if (riuscita(corrente)) {
        if (!utente) return esito(false);
        const passati = adesso - corrente.finita;
        if (passati < PERMANENZA_MS) return esito(true, PERMANENZA_MS - passati);
        return esito(false);
    }
    if (utente) return esito(true);
    // An automatic failure: once per distinct outcome, left as it is while the outcome repeats.
    const chiave = chiaveEsito(corrente);
    if (chiave !== m.esitoMostrato) return esito(true, null, { esitoMostrato: chiave, corsaMostrata: corsa });
    if (m.corsaMostrata === corsa || m.visibile) return esito(true, null, { corsaMostrata: corsa });
    return esito(false);
}

// --- what it says ---

export interface RigaSync {
    descrizione: string;
    testo: string;
    tono: "successo" | "avviso" | "pericolo" | "tenue";
    rimedio: string | null;
    dettaglio: string | null; // the raw error, for a cause not recognised
}

export interface ContenutoSync {
    titolo: string;
    finita: boolean;
    riuscita: boolean;
    frazione: number | null; // null: indeterminate
    fase: string | null;
    fine: string | null;
    errore: string | null;
    righe: RigaSync[];
    nota: string | null;
}

export type Piattaforma = "mac" | "altro";

export function piattaforma(): Piattaforma {
    return typeof navigator !== "undefined" && /Mac/.test(navigator.userAgent) ? "mac" : "altro";
}

// The short text of a cause, as the engine names it.
export function problema(causa: string, occasionale: boolean): string {
    switch (causa) {
        case "non-trovata":
            return occasionale ? traduci("non collegata (disco rimovibile)") : traduci("la cartella non si trova");
        case "permesso":
            return traduci("accesso alla cartella non concesso");
        case "altro-bunch":
            return traduci("in quella cartella c'è un altro Bunch");
        case "testata-diversa":
            return traduci("stesso Bunch, ma la testata è diversa: non la tocco");
        case "file-guasti":
            return traduci("alcuni file sono guasti in tutte le repliche raggiunte");
        case "rete":
            return traduci("il servizio o la rete non rispondono");
        case "spazio":
            return traduci("il disco è pieno");
        default:
            return traduci("problema non riconosciuto");
    }
}

// What to do about it. Permissions are a system setting on the Mac, the folder's own on Linux.
export function rimedio(
    voce: Pick<VoceAllineamento, "causa" | "occasionale" | "tipo">,
    sistema: Piattaforma,
): string {
    switch (voce.causa) {
        case "non-trovata":
            return voce.occasionale
                ? traduci(
                      "collega il disco o la chiavetta e premi «Riprova ora»; altrimenti non serve fare nulla: si allineerà quando torna.",
                  )
                : traduci(
                      "se è su un disco esterno o di rete, collegalo e premi «Riprova ora». Se hai spostato la cartella, togli questa replica dall'elenco (pannello Bunch) e aggiungila dal posto nuovo con «Aggiungi una replica esistente».",
                  );
        case "permesso":
            if (voce.tipo === "browser")
                return traduci(
                    "premi «Riprova ora» e, quando il browser lo chiede, consenti di nuovo l'accesso alla cartella.",
                );
            return sistema === "mac"
                ? traduci(
                      "controlla i permessi della cartella (su macOS: Impostazioni di Sistema → Privacy e sicurezza → File e cartelle) e premi «Riprova ora».",
                  )
                : traduci(
                      "controlla i permessi della cartella (su Linux: la cartella e il file devono essere tuoi e scrivibili, lo mostra «ls -l») e premi «Riprova ora».",
                  );
        case "altro-bunch":
            return traduci(
                "nel pannello Bunch togli questa replica dall'elenco e aggiungi la cartella giusta con «Aggiungi una replica esistente».",
            );
        case "testata-diversa":
            return traduci(
                "apri quella replica da sola per controllarla; se non serve più, dichiarala morta dal pannello Bunch.",
            );
        case "file-guasti":
            return traduci(
                "collega anche le altre repliche e premi «Riprova ora»: i file sani verranno ripresi da lì. Ciò che si legge già resta intatto.",
            );
        case "rete":
            return traduci("controlla la connessione a Internet e premi «Riprova ora». L'app riprova anche da sola.");
        case "spazio":
            return traduci("libera spazio su quel disco e premi «Riprova ora».");
        default:
            return traduci(
                "premi «Riprova ora»; se il problema resta, guarda il dettaglio qui sotto e lo stato delle repliche nel pannello Bunch.",
            );
    }
}

function frazioneDi(a: Allineamento): number | null {
    if (a.finita !== null) return 1;
    if (a.passo === "copio" && a.totale > 0) return a.fatto / a.totale;
    if (a.passo === "elenchi" && a.totale > 0) return a.fatto / (3 * a.totale);
    return null;
}

function faseDi(a: Allineamento): string | null {
    if (a.finita !== null) return null;
    switch (a.passo) {
        case "cerco":
            return traduci("Cerco le repliche…");
        case "elenchi":
            return traduci("Leggo gli elenchi dei file: {0} di {1} repliche.", Math.min(a.totale, Math.floor(a.fatto / 3)), a.totale);
        case "copio":
            return a.totale === 0
                ? traduci("Nessun file da copiare.")
                : traduci("Copio i file mancanti: {0} di {1}.", a.fatto, a.totale);
        case "controllo":
            return traduci("Controllo e annoto le repliche…");
        default:
            return null;
    }
}

function oraMinuti(ms: number): string {
    return new Intl.DateTimeFormat(linguaAttuale() === "en" ? "en-GB" : "it-IT", {
        hour: "2-digit",
        minute: "2-digit",
        hourCycle: "h23",
    }).format(new Date(ms));
}

function fineDi(a: Allineamento): string | null {
    if (a.finita === null) return null;
    const durata = a.finita - a.iniziata;
    const quando =
        durata < 1000
            ? traduci("Finito alle {0}, in meno di un secondo.", oraMinuti(a.finita))
            : traduci("Finito alle {0}, in {1} s.", oraMinuti(a.finita), (durata / 1000).toFixed(1));
    const ricevuti = a.copie.reduce((n, c) => n + c.ricevuti, 0);
    const copiati =
        ricevuti === 0 && a.esito === "ok"
            ? traduci("Nessun file da copiare: erano già allineate.")
            : plurale(ricevuti, "{0} file copiato.", "{0} file copiati.");
    return `${quando} ${copiati}`;
}

function rigaDi(v: VoceAllineamento, finita: boolean, sistema: Piattaforma): RigaSync {
    const base = { descrizione: v.descrizione, rimedio: null, dettaglio: null };
    if (v.stato === "allineata")
        return {
            ...base,
            testo:
                v.ricevuti === 0
                    ? traduci("allineata")
                    : plurale(v.ricevuti, "allineata, {0} file ricevuto", "allineata, {0} file ricevuti"),
            tono: "successo",
        };
    if (v.stato === "attesa")
        return { ...base, testo: finita ? traduci("non controllata") : traduci("in attesa…"), tono: "tenue" };
    const causa = v.causa ?? "sconosciuta";
    return {
        ...base,
        testo: problema(causa, v.occasionale),
        tono: v.occasionale && causa === "non-trovata" ? "avviso" : "pericolo",
        rimedio: rimedio({ ...v, causa }, sistema),
        dettaglio: causa === "sconosciuta" ? v.errore : null,
    };
}

export function contenutoSync(a: Allineamento, sistema: Piattaforma = piattaforma()): ContenutoSync {
    const nome = a.etichetta === "" ? traduci("Bunch") : a.etichetta;
    const finita = a.finita !== null;
    const ok = finita && a.esito === "ok";
    const titolo = !finita
        ? traduci("Sincronizzo «{0}»", nome)
        : ok
          ? traduci("«{0}»: tutte le repliche sono allineate", nome)
          : a.esito === "parziale"
            ? traduci("«{0}»: allineamento parziale", nome)
            : traduci("«{0}»: allineamento non riuscito", nome);
    const fallite = a.copie.some((c) => c.stato !== "allineata" && c.stato !== "attesa");
    return {
        titolo,
        finita,
        riuscita: ok,
        frazione: frazioneDi(a),
        fase: faseDi(a),
        fine: fineDi(a),
        errore: a.errore,
        righe: a.copie.map((c) => rigaDi(c, finita, sistema)),
        nota:
            finita && fallite
                ? traduci(
                      "Le modifiche non si perdono: restano nelle repliche raggiunte e arrivano alle altre appena si possono raggiungere.",
                  )
                : null,
    };
}
