// What the user reads for tovrin's answers.

import { traduci } from "./lingua";
import {
    ASSENTE,
    INTERROTTO,
    RISPOSTA_NON_VALIDA,
    TEMPO_SCADUTO,
    VIETATO,
    type Salvataggio,
} from "./protocollo";
import type { Proposta } from "./sospesi";

// An error code as a sentence. A code this side does not know is tovrin's own text (a save
// that failed) and is shown as it is.
export function testoErrore(codice: string): string {
    switch (codice) {
        case ASSENTE:
            return traduci("Non trovo tovrin su questo computer: installalo, poi riavvia il browser.");
        case VIETATO:
            return traduci("tovrin non accetta questa estensione: reinstalla tovrin.");
        case INTERROTTO:
            return traduci("Il collegamento con tovrin si è interrotto: riprova.");
        case "chiusa":
            return traduci("tovrin non è aperto: avvialo e riprova.");
        case "non-abbinato":
            return traduci("Questo browser non è più collegato a tovrin: collegalo di nuovo.");
        case "bloccato":
            return traduci("Nessun Bunch aperto: apri il tuo Bunch in tovrin.");
        case "non-proposto":
            return traduci("tovrin non propone più questo login per questa pagina.");
        case "pagina":
            return traduci("tovrin non può usare l'indirizzo di questa pagina.");
        case "valori":
            return traduci("tovrin non è riuscito a leggere questo login.");
        case "sola-lettura":
            return traduci("Il Bunch è aperto in sola lettura: non posso salvare.");
        case "tipo":
        case "messaggio non valido":
        case RISPOSTA_NON_VALIDA:
            return traduci("tovrin e l'estensione non si capiscono: aggiornali entrambi.");
        case "interfaccia non pronta":
            return traduci("tovrin si sta avviando: riprova fra un momento.");
        case TEMPO_SCADUTO:
            return traduci("tovrin non ha risposto in tempo.");
        case "codice":
            return traduci("tovrin non ha accettato il codice: riprova.");
        case "occupato":
            return traduci("tovrin sta già collegando un altro browser: riprova fra poco.");
        case "rifiutato":
            return traduci("Collegamento rifiutato in tovrin.");
        default:
            return codice;
    }
}

// The question in the page, and its buttons.
export function testiProposta(p: Proposta): { domanda: string; conferma: string } {
    return p.tipo === "aggiorna"
        ? { domanda: traduci("Aggiornare in tovrin la password di «{0}»?", p.nome), conferma: traduci("Aggiorna") }
        : { domanda: traduci("Salvare in tovrin il login di {0}?", p.nome), conferma: traduci("Salva") };
}

export function testoSalvataggio(s: Salvataggio): string {
    switch (s.esito) {
        case "creato":
            return traduci("Login «{0}» salvato in tovrin.", s.nome);
        case "aggiornato":
            return traduci("Password di «{0}» aggiornata in tovrin.", s.nome);
        case "uguale":
            return traduci("«{0}» era già aggiornato in tovrin.", s.nome);
    }
}

export function testoNonSalvato(codice: string): string {
    return traduci("Non salvato: {0}", testoErrore(codice));
}
