// What each Bunch card shows from its replica map: the replicas known only elsewhere (the Bunch
// must be open to know them) and the map itself, folded under its counts. The maps are asked
// of the native side again only when what they depend on changed.

import { comando } from "../host";
import { plurale, traduci } from "../messaggi";
import type { Applicazione } from "../shell/applicazione";
import { crea } from "../shell/crea";
import { dialogoAperto } from "../shell/dialoghi";
import { formattaQuando } from "../shell/formati";
import { iconaSvg } from "../shell/icone";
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

function conosciuteAltrove(m: ModelloMappa): HTMLElement | null {
    const altrove = m.repliche.filter((r) => r.stato === "altrove");
    if (altrove.length === 0) return null;
    const nomi = new Map(m.dispositivi.map((d) => [d.id, d.nome]));
    return crea(
        "details",
        { class: "altrove" },
        crea("summary", null, plurale(altrove.length, "{0} replica conosciuta altrove", "{0} repliche conosciute altrove")),
        crea(
            "p",
            { class: "riga-stato" },
            traduci("Il Bunch ricorda anche le repliche che questo dispositivo non raggiunge: ecco dove sono state viste."),
        ),
        crea(
            "ul",
            { class: "repliche" },
            altrove.map((r) => {
                const viste = m.archi
                    .filter((a) => a.replica === r.chiave)
                    .map((a) => `${nomi.get(a.dispositivo) ?? a.dispositivo}${a.quando === null ? "" : ` (${formattaQuando(a.quando)})`}`);
                return crea(
                    "li",
                    { class: "riga-replica" },
                    iconaSvg(r.tipo === "drive" ? "cloud" : "description", "riga-replica-icona"),
                    crea(
                        "div",
                        { class: "riga-replica-testo" },
                        crea("span", { class: "riga-replica-luogo", title: r.descrizione }, r.descrizione),
                        crea(
                            "span",
                            { class: "riga-replica-dettaglio" },
                            [
                                ...viste,
                                r.isolata === true ? traduci("Isolata: nessun ponte da qui") : null,
                            ]
                                .filter((t) => t !== null)
                                .join(" · "),
                        ),
                    ),
                );
            }),
        ),
    );
}

// The card's part drawn from its map, or nothing until the map has arrived.
export function sezioneMappa(b: BunchNoto, suReplica: (idRegistro: string) => void): HTMLElement[] {
    const m = mappe.get(b.id);
    if (m === undefined || b.copie.length === 0) return [];
    const s = m.riassunto;
    const altrove = conosciuteAltrove(m);
    return [
        ...(altrove === null ? [] : [altrove]),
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
