// The replica map on each Bunch card, folded under its counts. The maps are asked of the native
// side again only when what they depend on changed.

import { comando } from "../host";
import { plurale, traduci } from "../messaggi";
import type { Applicazione } from "../shell/applicazione";
import { crea } from "../shell/crea";
import { dialogoAperto } from "../shell/dialoghi";
import type { BunchNoto, Fotografia } from "../shell/stato";
import { disegnaMappa } from "./mappa";
import type { ModelloMappa } from "./mappa_geometria";

let mappe = new Map<string, ModelloMappa>();
let chiaveMappe = "";

function dipendenze(foto: Fotografia): string {
    return JSON.stringify([
        foto.cassaforti.map((b) => [
            b.id,
            b.copiaPreferita,
            b.copie.map((c) => [c.id, c.attiva, c.inAttesa, c.morta, c.ultimoAllineamento, c.occasionale]),
        ]),
        foto.aperta,
        foto.sincronia.corrente?.finita ?? null,
    ]);
}

// Called at every draw of the panel.
export function aggiornaMappe(app: Applicazione): void {
    const chiave = dipendenze(app.foto);
    if (chiave === chiaveMappe) return;
    chiaveMappe = chiave;
    const ids = app.foto.cassaforti.map((b) => b.id);
    Promise.all(ids.map((id) => comando<ModelloMappa>("mappa_bunch", { id }).then((m) => [id, m] as const)))
        .then((coppie) => {
            const nuove = new Map(coppie);
            if (JSON.stringify([...nuove]) === JSON.stringify([...mappe])) return;
            mappe = nuove;
            // Never behind a dialog: the next change draws it.
            if (app.rotta.vista === "cassaforti" && !dialogoAperto()) app.disegna();
        })
        .catch(() => {
            chiaveMappe = "";
        });
}

// The card's part drawn from its map, or nothing until the map has arrived.
export function sezioneMappa(b: BunchNoto, suReplica: (idRegistro: string) => void): HTMLElement[] {
    const m = mappe.get(b.id);
    if (m === undefined || b.copie.length === 0) return [];
    const s = m.riassunto;
    return [
        crea(
            "details",
            { class: "mappa-scheda" },
            crea(
                "summary",
                null,
                traduci("Mappa delle repliche"),
                " · ",
                [
                    plurale(s.dispositivi, "{0} dispositivo", "{0} dispositivi"),
                    plurale(s.ponti, "{0} ponte", "{0} ponti"),
                ].join(" · "),
            ),
            disegnaMappa(m, suReplica),
        ),
    ];
}
