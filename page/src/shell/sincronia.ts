// What the header's sync button says, and the text of the quit dialog, from the snapshot.

import { plurale, traduci } from "../messaggi";
import type { Fotografia } from "./stato";

export interface StatoBottoneSync {
    // Replicas waiting, or 1 when none waits but an alignment after a change is due.
    n: number;
    testo: string;
    etichetta: string;
    fase: string;
}

export function statoBottoneSync(f: Fotografia): StatoBottoneSync {
    const s = f.sincronia;
    const programmata = s.programmata !== null;
    const n = s.inAttesa > 0 ? s.inAttesa : programmata ? 1 : 0;
    let testo: string;
    if (s.fase === "in-corso") testo = traduci("Allineo…");
    else if (programmata && s.inAttesa === 0) testo = traduci("Da sincronizzare");
    else if (n > 0) testo = plurale(n, "{0} replica da allineare", "{0} repliche da allineare");
    else testo = traduci("Allineate");
    return {
        n,
        testo,
        etichetta: traduci("Stato della sincronizzazione: {0}", testo),
        fase: n > 0 && s.fase !== "in-corso" ? "in-attesa" : s.fase,
    };
}

// The quit dialog's text: unsaved changes alone when there are some, else the waiting replicas.
export function testoUscita(n: number, modifiche: boolean): string {
    if (modifiche) return traduci("Ci sono modifiche non salvate in un login.");
    const quante =
        n === 1
            ? traduci("Una replica non ha ancora ricevuto le ultime modifiche.")
            : traduci("{0} repliche non hanno ancora ricevuto le ultime modifiche.", n);
    return `${quante} ${traduci(
        "Se esci adesso, verranno allineate la prossima volta che apri il Bunch, qui o su un altro dispositivo.",
    )}`;
}
