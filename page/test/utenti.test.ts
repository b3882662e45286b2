import assert from "node:assert/strict";
import { test } from "node:test";

import { impostaLingua } from "../src/messaggi";
import type { UtenteBunch, UtentiBunch } from "../src/shell/stato";
import {
    mostraPermessi,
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
    const casi: Array<[Partial<UtentiBunch>, { attiva: boolean; utenti: boolean; invita: boolean }]> = [
        [{ attivi: false }, { attiva: true, utenti: false, invita: true }],
        [{ attivi: false, fondatore: false, permessi: nessuno }, { attiva: true, utenti: false, invita: false }],
        [{}, { attiva: false, utenti: true, invita: true }],
        [{ fondatore: false, permessi: { invita: false, amministra: true } }, { attiva: false, utenti: true, invita: true }],
        [{ fondatore: false, permessi: nessuno }, { attiva: false, utenti: true, invita: false }],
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
