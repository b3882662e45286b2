import assert from "node:assert/strict";
import { afterEach, describe, test } from "node:test";

import { impostaLingua, type Lingua } from "../../page/src/messaggi";
import { linguaDa } from "../src/lingua";
import { ASSENTE, INTERROTTO, RISPOSTA_NON_VALIDA, TEMPO_SCADUTO, VIETATO } from "../src/protocollo";
import { testiProposta, testoErrore, testoNonSalvato, testoSalvataggio } from "../src/testi";

describe("the extension's texts", () => {
    afterEach(() => impostaLingua("it"));

    test("the language from the browser's", () => {
        const casi: Array<[string | undefined, Lingua]> = [
            ["it", "it"],
            ["it-IT", "it"],
            ["it_CH", "it"],
            ["IT", "it"],
            ["en-US", "en"],
            ["de", "en"],
            ["ita", "en"],
            ["", "en"],
            [undefined, "en"],
        ];
        for (const [etichetta, attesa] of casi) assert.equal(linguaDa(etichetta), attesa, String(etichetta));
    });

    test("every error tovrin or the browser can give reads as a sentence in English", () => {
        impostaLingua("en");
        const codici = [
            ASSENTE, VIETATO, INTERROTTO, "chiusa", "non-abbinato", "bloccato", "non-proposto", "pagina",
            "valori", "sola-lettura", "tipo", "messaggio non valido", RISPOSTA_NON_VALIDA,
            "interfaccia non pronta", TEMPO_SCADUTO, "codice", "occupato", "rifiutato",
        ];
        const visti = new Set<string>();
        for (const codice of codici) {
            const testo = testoErrore(codice);
            impostaLingua("it");
            const italiano = testoErrore(codice);
            impostaLingua("en");
            assert.notEqual(testo, italiano, `${codice}: untranslated "${testo}"`);
            assert.match(testo, /[.!]$/, codice);
            visti.add(testo);
        }
        // Three codes say the two sides do not understand each other; the rest each their own.
        assert.equal(visti.size, codici.length - 2);
        // tovrin's own text for a failed save is shown as it is.
        assert.equal(testoErrore("disco pieno"), "disco pieno");
        assert.equal(testoNonSalvato("disco pieno"), "Not saved: disco pieno");
    });

    test("the question and the outcome of a save", () => {
        const casi: Array<[Lingua, string, string, string]> = [
            ["it", "nuovo", "Salvare in tovrin il login di esempio.it?", "Salva"],
            ["it", "aggiorna", "Aggiornare in tovrin la password di «esempio.it»?", "Aggiorna"],
            ["en", "nuovo", "Save the login for esempio.it in tovrin?", "Save"],
            ["en", "aggiorna", "Update the password of “esempio.it” in tovrin?", "Update"],
        ];
        for (const [lingua, tipo, domanda, conferma] of casi) {
            impostaLingua(lingua);
            assert.deepEqual(testiProposta({ tipo: tipo as "nuovo" | "aggiorna", nome: "esempio.it" }), { domanda, conferma });
        }
        impostaLingua("en");
        assert.equal(testoSalvataggio({ esito: "creato", nome: "Posta" }), "Login “Posta” saved in tovrin.");
        assert.equal(testoSalvataggio({ esito: "aggiornato", nome: "Posta" }), "Password of “Posta” updated in tovrin.");
        assert.equal(testoSalvataggio({ esito: "uguale", nome: "Posta" }), "“Posta” was already up to date in tovrin.");
    });
});
