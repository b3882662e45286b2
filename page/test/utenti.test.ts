import assert from "node:assert/strict";
import { test } from "node:test";

import { impostaLingua } from "../src/messaggi";
import type { ChiLoVede, UtenteBunch, UtentiBunch } from "../src/shell/stato";
import {
    accessoScelto,
    mostraPermessi,
    mostraRevoca,
    righeCondivisione,
    soloLettura,
    testoChiLoVede,
    ordinaUtenti,
    permessiConcedibili,
    statoUtente,
    testoLineaUtenti,
    vociUtentiScheda,
} from "../src/views/utenti_testi";

function utente(nome: string, altro: Partial<UtenteBunch> = {}): UtenteBunch {
    return {
        id: `u-${nome}`,
        nome,
        fondatore: false,
        permessi: { invita: false, amministra: false },
        revocato: false,
        uscito: false,
        impronta: `IMP-${nome}`,
        io: false,
        ...altro,
    };
}

function stato(elenco: UtenteBunch[], altro: Partial<UtentiBunch> = {}): UtentiBunch {
    return {
        attivi: true,
        multiutente: elenco.length > 1,
        io: "fondatore",
        fondatore: true,
        impronta: "ABCD-EFGH",
        permessi: { invita: true, amministra: true },
        epoca: 0,
        inSospeso: 0,
        tardivi: 0,
        nascosti: 0,
        improntaFondatore: "ABCD-EFGH",
        elenco,
        ...altro,
    };
}

test("a user's permissions and whether they are still in", () => {
    impostaLingua("it");
    const casi: Array<[Partial<UtenteBunch>, string]> = [
        [{ fondatore: true }, "fondatore: tutti i permessi"],
        [{ fondatore: true, permessi: { invita: false, amministra: false } }, "fondatore: tutti i permessi"],
        [{ permessi: { invita: true, amministra: false } }, "invita"],
        [{ permessi: { invita: false, amministra: true } }, "amministra"],
        [{ permessi: { invita: true, amministra: true } }, "invita · amministra"],
        [{}, "nessun permesso sul Bunch"],
        [{ revocato: true, permessi: { invita: true, amministra: false } }, "invita · tolto dal Bunch"],
        [{ uscito: true }, "nessun permesso sul Bunch · uscito dal Bunch"],
    ];
    for (const [altro, atteso] of casi) assert.equal(statoUtente(utente("Bea", altro)), atteso, JSON.stringify(altro));
    impostaLingua("en");
    assert.equal(statoUtente(utente("Bea", { fondatore: true })), "founder: all permissions");
    impostaLingua("it");
});

test("the founder first, then by name whatever the case and accents, then by id", () => {
    impostaLingua("it");
    const elenco = [
        utente("zoe"),
        utente("Èlia", { id: "u2" }),
        utente("elia", { id: "u1" }),
        utente("Anna", { fondatore: true, id: "fondatore" }),
        utente("bruno"),
    ];
    assert.deepEqual(
        ordinaUtenti(elenco).map((u) => u.id),
        ["fondatore", "u-bruno", "u1", "u2", "u-zoe"],
    );
});

test("the card's users line counts only who is still in, and marks oneself", () => {
    impostaLingua("it");
    const s = stato([
        utente("Bea", { permessi: { invita: true, amministra: false } }),
        utente("Anna", { fondatore: true, io: true, id: "fondatore" }),
        utente("Carlo", { revocato: true }),
        utente("Dora", { uscito: true }),
    ]);
    assert.deepEqual(testoLineaUtenti(s), { persone: "2 utenti: Anna (tu), Bea", impronta: "ABCD-EFGH" });
    assert.deepEqual(testoLineaUtenti(stato([utente("", { fondatore: true, io: true })])), {
        persone: "1 utente: (senza nome) (tu)",
        impronta: "ABCD-EFGH",
    });
});

test("the menu entries and the permissions one may give follow one's own permissions", () => {
    const nessuno = { invita: false, amministra: false };
    type Voci = ReturnType<typeof vociUtentiScheda>;
    const spento = { rendiPrivati: false, esci: false };
    const casi: Array<[Partial<UtentiBunch>, Voci]> = [
        [{ attivi: false }, { attiva: true, utenti: false, invita: true, ...spento }],
        [{ attivi: false, fondatore: false, permessi: nessuno }, { attiva: true, utenti: false, invita: false, ...spento }],
        [{}, { attiva: false, utenti: true, invita: true, rendiPrivati: true, esci: false }],
        [
            { fondatore: false, permessi: { invita: false, amministra: true } },
            { attiva: false, utenti: true, invita: true, rendiPrivati: false, esci: true },
        ],
        [{ fondatore: false, permessi: nessuno }, { attiva: false, utenti: true, invita: false, rendiPrivati: false, esci: true }],
    ];
    for (const [altro, atteso] of casi) assert.deepEqual(vociUtentiScheda(stato([], altro)), atteso, JSON.stringify(altro));

    assert.deepEqual(permessiConcedibili(nessuno), nessuno);
    assert.deepEqual(permessiConcedibili({ invita: true, amministra: false }), { invita: true, amministra: false });
    assert.deepEqual(permessiConcedibili({ invita: false, amministra: true }), { invita: true, amministra: true });
});

test("only an administrator changes permissions, never the founder's, their own or of who is out", () => {
    const admin = stato([], { fondatore: false, io: "u-Io", permessi: { invita: false, amministra: true } });
    const invitante = stato([], { fondatore: false, io: "u-Io", permessi: { invita: true, amministra: false } });
    const casi: Array<[UtentiBunch, UtenteBunch, boolean]> = [
        [admin, utente("Bea"), true],
        [admin, utente("Anna", { fondatore: true }), false],
        [admin, utente("Io", { io: true }), false],
        [admin, utente("Carlo", { revocato: true }), false],
        [admin, utente("Dora", { uscito: true }), false],
        [invitante, utente("Bea"), false],
    ];
    for (const [s, u, atteso] of casi) assert.equal(mostraPermessi(s, u), atteso, u.nome);
});

test("an administrator removes anyone else but the founder, and shuts out one who left", () => {
    const admin = stato([], { fondatore: false, io: "u-Io", permessi: { invita: false, amministra: true } });
    const invitante = stato([], { fondatore: false, io: "u-Io", permessi: { invita: true, amministra: false } });
    const casi: Array<[UtentiBunch, UtenteBunch, boolean]> = [
        [admin, utente("Bea"), true],
        [admin, utente("Dora", { uscito: true }), true],
        [admin, utente("Carlo", { revocato: true }), false],
        [admin, utente("Anna", { fondatore: true }), false],
        [admin, utente("Io", { io: true }), false],
        [invitante, utente("Bea"), false],
    ];
    for (const [s, u, atteso] of casi) assert.equal(mostraRevoca(s, u), atteso, u.nome);
});

function chi(altro: Partial<ChiLoVede> = {}): ChiLoVede {
    return {
        privato: true,
        proprietario: { id: "u-Bea", nome: "Bea" },
        accesso: [],
        mio: false,
        posso: "lettura",
        ...altro,
    };
}

test("who sees a login, in one line, and whether one may only read it", () => {
    impostaLingua("it");
    const lettore = (nome: string, accesso: "lettura" | "modifica", tolto = false) => ({ id: `u-${nome}`, nome, accesso, tolto });
    const casi: Array<[Partial<ChiLoVede>, string, boolean]> = [
        [{ privato: false, posso: "tutti" }, "Di tutto il Bunch: lo vedono tutti gli utenti (login di prima degli utenti).", false],
        [{ privato: false, posso: "lettura" }, "Di tutto il Bunch: lo vedono tutti gli utenti (login di prima degli utenti).", true],
        [{ mio: true, posso: "proprietario" }, "Privato: lo vedi solo tu.", false],
        [{ mio: true, posso: "proprietario", accesso: [lettore("Carlo", "lettura", true)] }, "Privato: lo vedi solo tu.", false],
        [{ proprietario: { id: "u-x", nome: " " } }, "Privato di (senza nome).", true],
        [
            { mio: true, posso: "proprietario", accesso: [lettore("Carlo", "lettura"), lettore("Dora", "modifica")] },
            "Di te, condiviso con: Carlo (lettura), Dora (modifica).",
            false,
        ],
        [{ accesso: [lettore("Io", "modifica")], posso: "modifica" }, "Di Bea, condiviso con: Io (modifica).", false],
    ];
    for (const [altro, testo, solo] of casi) {
        assert.equal(testoChiLoVede(chi(altro)), testo, JSON.stringify(altro));
        assert.equal(soloLettura(chi(altro)), solo, JSON.stringify(altro));
    }
    impostaLingua("en");
    assert.equal(testoChiLoVede(chi({ mio: true })), "Private: only you can see it.");
    impostaLingua("it");
});

test("the share dialog lists every other user still in, from their current access, and sends only who sees it", () => {
    const s = stato([
        utente("Anna", { fondatore: true, io: true, id: "fondatore" }),
        utente("Carlo"),
        utente("Bea"),
        utente("Dora", { uscito: true }),
        utente("Elio", { revocato: true }),
    ]);
    const righe = righeCondivisione(
        s,
        chi({ mio: true, accesso: [{ id: "u-Carlo", nome: "Carlo", accesso: "modifica", tolto: false }] }),
    );
    assert.deepEqual(
        righe.map((r) => [r.utente.nome, r.accesso]),
        [
            ["Bea", "nessuno"],
            ["Carlo", "modifica"],
        ],
    );
    assert.deepEqual(
        accessoScelto([
            { id: "u-Bea", accesso: "nessuno" },
            { id: "u-Carlo", accesso: "lettura" },
        ]),
        { "u-Carlo": "lettura" },
    );
    assert.deepEqual(righeCondivisione(stato([utente("Anna", { io: true, fondatore: true })]), chi({ mio: true })), []);
});
