import assert from "node:assert/strict";
import { describe, test } from "node:test";

import {
    ASSENTE,
    Collegamento,
    INTERROTTO,
    RISPOSTA_NON_VALIDA,
    TEMPO_SCADUTO,
    VIETATO,
    chiediUnaVolta,
    leggiGettone,
    leggiSalvataggio,
    leggiStato,
    leggiValori,
    leggiVerifica,
    leggiVoci,
    type Orologio,
    type PortaNativa,
    type Risposta,
} from "../src/protocollo";

class OrologioFinto implements Orologio {
    private adesso = 0;
    private prossima = 1;
    private readonly sveglie = new Map<number, { quando: number; f: () => void }>();
    dopo(ms: number, f: () => void): unknown {
        const id = this.prossima++;
        this.sveglie.set(id, { quando: this.adesso + ms, f });
        return id;
    }
    annulla(sveglia: unknown): void {
        this.sveglie.delete(sveglia as number);
    }
    avanza(ms: number): void {
        this.adesso += ms;
        for (const [id, s] of [...this.sveglie])
            if (s.quando <= this.adesso) {
                this.sveglie.delete(id);
                s.f();
            }
    }
    attive(): number {
        return this.sveglie.size;
    }
}

class PortaFinta implements PortaNativa {
    inviati: Array<Record<string, unknown>> = [];
    chiusa = false;
    causa: string | undefined;
    private messaggio: (m: unknown) => void = () => {};
    private chiusura: () => void = () => {};
    onMessage = { addListener: (f: (m: unknown) => void) => void (this.messaggio = f) };
    onDisconnect = { addListener: (f: () => void) => void (this.chiusura = f) };
    postMessage(m: unknown): void {
        this.inviati.push(m as Record<string, unknown>);
    }
    disconnect(): void {
        this.chiusa = true;
    }
    rispondi(m: unknown): void {
        this.messaggio(m);
    }
    cadi(causa?: string): void {
        this.causa = causa;
        this.chiusura();
    }
    ultimoN(): number {
        return this.inviati[this.inviati.length - 1]!["n"] as number;
    }
}

function banco() {
    const porte: PortaFinta[] = [];
    const orologio = new OrologioFinto();
    const c = new Collegamento(
        () => {
            const p = new PortaFinta();
            porte.push(p);
            return p;
        },
        (p) => (p as PortaFinta).causa,
        orologio,
    );
    return { c, porte, orologio };
}

// Whether a promise has settled, without waiting for it.
async function subito<T>(p: Promise<T>): Promise<T | "in attesa"> {
    return Promise.race([p, new Promise<"in attesa">((r) => setImmediate(() => r("in attesa")))]);
}

describe("the port to tovrin", () => {
    test("answers go to their request by number, in whatever order they come", async () => {
        const { c, porte } = banco();
        const a = c.chiedi({ tipo: "stato" });
        const b = c.chiedi({ tipo: "cerca", gettone: "g", url: "https://a.it/" });
        const d = c.chiedi({ tipo: "stato", gettone: "g" });
        assert.equal(porte.length, 1, "one port for all");
        const [na, nb, nd] = porte[0]!.inviati.map((m) => m["n"]);
        assert.deepEqual(porte[0]!.inviati[1], { tipo: "cerca", gettone: "g", url: "https://a.it/", n: nb });
        assert.equal(new Set([na, nb, nd]).size, 3);
        porte[0]!.rispondi({ n: nb, voci: [] });
        porte[0]!.rispondi({ n: nd, errore: "bloccato" });
        porte[0]!.rispondi({ n: na, abbinato: false, aperto: false, bunch: "" });
        assert.deepEqual(await a, { abbinato: false, aperto: false, bunch: "" });
        assert.deepEqual(await b, { voci: [] });
        assert.deepEqual(await d, { errore: "bloccato" });
        assert.equal(c.inAttesa(), 0);
    });

    test("an answer for nobody is dropped; one without a number fails every request", async () => {
        const { c, porte, orologio } = banco();
        const a = c.chiedi({ tipo: "stato" });
        const b = c.chiedi({ tipo: "stato" });
        const p = porte[0]!;
        for (const estraneo of [{ n: 999, aperto: true }, { n: "1", aperto: true }])
            p.rispondi(estraneo);
        assert.equal(await subito(a), "in attesa");
        p.rispondi({ errore: "messaggio non valido" });
        assert.deepEqual(await a, { errore: "messaggio non valido" });
        assert.deepEqual(await b, { errore: "messaggio non valido" });
        assert.equal(orologio.attive(), 0, "their time limits are called off");

        const casi: unknown[] = [null, "testo", [1], { n: null, aperto: true }];
        for (const m of casi) {
            const r = c.chiedi({ tipo: "stato" });
            p.rispondi(m);
            assert.deepEqual(await r, { errore: RISPOSTA_NON_VALIDA }, JSON.stringify(m));
        }
    });

    test("a request without an answer in time fails alone, and its late answer is dropped", async () => {
        const { c, porte, orologio } = banco();
        const lenta = c.chiedi({ tipo: "stato" }, 1000);
        const nLenta = porte[0]!.ultimoN();
        const altra = c.chiedi({ tipo: "stato" }, 5000);
        orologio.avanza(999);
        assert.equal(await subito(lenta), "in attesa");
        orologio.avanza(1);
        assert.deepEqual(await lenta, { errore: TEMPO_SCADUTO });
        porte[0]!.rispondi({ n: nLenta, aperto: true });
        assert.equal(await subito(altra), "in attesa");
        assert.equal(c.inAttesa(), 1);
    });

    test("a closed port fails what waits, with the browser's reason, and the next request opens another", async () => {
        const casi: Array<[string | undefined, string]> = [
            ["Specified native messaging host not found.", ASSENTE],
            ["No such native application app.tovrin", ASSENTE],
            ["Access to the specified native messaging host is forbidden.", VIETATO],
            ["Native host has exited.", INTERROTTO],
            [undefined, INTERROTTO],
        ];
        for (const [testo, codice] of casi) {
            const { c, porte, orologio } = banco();
            const a = c.chiedi({ tipo: "stato" });
            porte[0]!.cadi(testo);
            assert.deepEqual(await a, { errore: codice }, String(testo));
            assert.equal(orologio.attive(), 0);
            const b = c.chiedi({ tipo: "stato" });
            assert.equal(porte.length, 2);
            porte[1]!.rispondi({ n: porte[1]!.ultimoN(), abbinato: true, aperto: true, bunch: "Casa" });
            assert.equal((await b)["bunch"], "Casa");
            // The old port going away again changes nothing for the new one.
            porte[0]!.cadi(testo);
            const d = c.chiedi({ tipo: "stato" });
            assert.equal(porte.length, 2);
            assert.equal(await subito(d), "in attesa");
        }
    });

    test("a port that cannot be opened or written to fails the request", async () => {
        const orologio = new OrologioFinto();
        const rotta = new Collegamento(
            () => {
                throw new Error("Specified native messaging host not found.");
            },
            () => undefined,
            orologio,
        );
        assert.deepEqual(await rotta.chiedi({ tipo: "stato" }), { errore: ASSENTE });

        const porta = new PortaFinta();
        porta.postMessage = () => {
            throw new Error("Attempting to use a disconnected port object");
        };
        const c = new Collegamento(() => porta, () => undefined, orologio);
        assert.deepEqual(await c.chiedi({ tipo: "stato" }), { errore: INTERROTTO });
        assert.ok(porta.chiusa);
        assert.equal(orologio.attive(), 0);
    });
});

describe("a one-off request", () => {
    const casi: Array<[string, (m: Record<string, unknown>) => Promise<unknown>, Risposta]> = [
        ["its answer", async (m) => ({ n: m["n"], gettone: "x" }), { gettone: "x" }],
        ["an error of the host, without number", async () => ({ errore: "messaggio non valido" }), { errore: "messaggio non valido" }],
        ["someone else's answer", async (m) => ({ n: (m["n"] as number) + 1, gettone: "x" }), { errore: RISPOSTA_NON_VALIDA }],
        ["an answer without number that is not an error", async () => ({ gettone: "x" }), { errore: RISPOSTA_NON_VALIDA }],
        ["no object", async () => "ok", { errore: RISPOSTA_NON_VALIDA }],
        ["no host", async () => Promise.reject(new Error("Specified native messaging host not found.")), { errore: ASSENTE }],
        ["the host went away", async () => Promise.reject(new Error("Native host has exited.")), { errore: INTERROTTO }],
    ];
    for (const [nome, invia, atteso] of casi)
        test(nome, async () => {
            const orologio = new OrologioFinto();
            const inviati: unknown[] = [];
            const r = await chiediUnaVolta(
                (m) => {
                    inviati.push(m);
                    return invia(m as Record<string, unknown>);
                },
                { tipo: "abbina", codice: "0042", browser: "Firefox" },
                7,
                1000,
                orologio,
            );
            assert.deepEqual(r, atteso);
            assert.deepEqual(inviati, [{ tipo: "abbina", codice: "0042", browser: "Firefox", n: 7 }]);
            assert.equal(orologio.attive(), 0);
        });

    test("no answer in time", async () => {
        const orologio = new OrologioFinto();
        const r = chiediUnaVolta(() => new Promise(() => {}), { tipo: "stato" }, 1, 1000, orologio);
        orologio.avanza(1000);
        assert.deepEqual(await r, { errore: TEMPO_SCADUTO });
    });
});

describe("reading the answers", () => {
    const gettone = "A".repeat(42) + "_";
    // [what, reader, answer, expected value or error code]
    const casi: Array<[string, (r: Risposta) => unknown, Risposta, unknown]> = [
        ["state", leggiStato, { abbinato: true, aperto: true, bunch: "Casa" }, { abbinato: true, aperto: true, bunch: "Casa" }],
        ["state without label", leggiStato, { abbinato: false, aperto: false }, { abbinato: false, aperto: false, bunch: "" }],
        ["state with a flag missing", leggiStato, { abbinato: true, bunch: "Casa" }, RISPOSTA_NON_VALIDA],
        ["state as a text", leggiStato, { abbinato: "true", aperto: true }, RISPOSTA_NON_VALIDA],
        ["an error over everything", leggiStato, { errore: "chiusa", abbinato: true, aperto: true }, "chiusa"],
        ["token", leggiGettone, { gettone }, gettone],
        ["token one short", leggiGettone, { gettone: gettone.slice(1) }, RISPOSTA_NON_VALIDA],
        ["token with padding", leggiGettone, { gettone: gettone.slice(1) + "=" }, RISPOSTA_NON_VALIDA],
        ["token in base64 rather than base64url", leggiGettone, { gettone: "+".repeat(43) }, RISPOSTA_NON_VALIDA],
        ["pairing refused", leggiGettone, { errore: "rifiutato" }, "rifiutato"],
        [
            "proposals, the malformed left out",
            leggiVoci,
            {
                voci: [
                    { rec: "r1", nome: "Posta", utente: "anna", totp: true },
                    { rec: 7, nome: "Banca" },
                    { rec: "r3", nome: "Foro", utente: 5, totp: "sì" },
                    { nome: "senza rec" },
                    { rec: {}, nome: "rec strano" },
                    { rec: "r4" },
                    null,
                ],
            },
            [
                { rec: "r1", nome: "Posta", utente: "anna", totp: true },
                { rec: 7, nome: "Banca", utente: "", totp: false },
                { rec: "r3", nome: "Foro", utente: "", totp: false },
            ],
        ],
        ["no proposals list", leggiVoci, { voci: {} }, RISPOSTA_NON_VALIDA],
        ["values", leggiValori, { utente: "anna", password: "p", codice2fa: "123456" }, { utente: "anna", password: "p", codice2fa: "123456" }],
        ["values, an empty 2FA code is none", leggiValori, { utente: "", password: "p", codice2fa: "" }, { utente: "", password: "p" }],
        ["values without password", leggiValori, { utente: "anna" }, RISPOSTA_NON_VALIDA],
        ["values no longer proposed", leggiValori, { errore: "non-proposto" }, "non-proposto"],
        ["check", leggiVerifica, { tipo: "aggiorna", nome: "Posta" }, { tipo: "aggiorna", nome: "Posta" }],
        ["check of an unknown kind", leggiVerifica, { tipo: "forse", nome: "Posta" }, RISPOSTA_NON_VALIDA],
        ["save", leggiSalvataggio, { esito: "creato", nome: "Posta" }, { esito: "creato", nome: "Posta" }],
        ["save with tovrin's own error text", leggiSalvataggio, { errore: "disco pieno" }, "disco pieno"],
        ["save with an unknown outcome", leggiSalvataggio, { esito: "fatto" }, RISPOSTA_NON_VALIDA],
    ];
    for (const [nome, leggi, r, atteso] of casi)
        test(nome, () => {
            const letta = leggi(r) as { ok: boolean; valore?: unknown; errore?: string };
            assert.deepEqual(letta.ok ? letta.valore : letta.errore, atteso);
        });
});
