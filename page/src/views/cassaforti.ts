// The Bunch panel, home of the application: for now the Bunches this device knows, with their
// replicas and where each stands. Opening, creating and managing them come with the panel's
// own commands.

import { plurale, traduci } from "../messaggi";
import type { Applicazione } from "../shell/applicazione";
import { crea } from "../shell/crea";
import { formattaQuando } from "../shell/formati";
import { iconaSvg } from "../shell/icone";
import type { BunchNoto, CopiaNota } from "../shell/stato";
import { apriBunch } from "./apri";

const ICONE_LUOGO: Record<string, string> = {
    disco: "description",
    cartella: "folder",
    drive: "cloud_done",
    browser: "language",
    memoria: "devices",
};

function statoBunch(app: Applicazione, b: BunchNoto): { testo: string; tono: string } {
    if (b.copie.length > 0 && b.copie.every((c) => c.lapide !== undefined))
        return { testo: traduci("Cancellato altrove"), tono: "pericolo" };
    if (app.foto.aperta?.id === b.id) return { testo: traduci("Aperto"), tono: "primario" };
    if (b.inAttesa > 0) return { testo: traduci("{0} da allineare", b.inAttesa), tono: "avviso" };
    return { testo: traduci("Allineata"), tono: "successo" };
}

function distintivoCopia(c: CopiaNota, attive: number): { testo: string; tono: string } {
    if (c.lapide !== undefined)
        return { testo: traduci("Lapide: Bunch cancellato altrove"), tono: "pericolo" };
    if (c.morta) return { testo: traduci("Dichiarata morta"), tono: "pericolo" };
    if (c.dissociata) return { testo: traduci("Dissociata"), tono: "tenue" };
    if (c.inAttesa) {
        if (c.ultimoAllineamento !== undefined) {
            const giorni = Math.floor((Date.now() - Date.parse(c.ultimoAllineamento)) / 86400000);
            if (giorni >= 1)
                return {
                    testo: plurale(giorni, "non vista da {0} giorno", "non vista da {0} giorni"),
                    tono: "avviso",
                };
        }
        return { testo: traduci("Da allineare"), tono: "avviso" };
    }
    if (c.ultimoAllineamento !== undefined)
        return {
            testo: traduci("Allineata {0}", formattaQuando(c.ultimoAllineamento)),
            tono: "successo",
        };
    if (attive === 1) return { testo: traduci("Unica replica"), tono: "tenue" };
    return { testo: traduci("Mai allineata"), tono: "tenue" };
}

function rigaCopia(app: Applicazione, b: BunchNoto, c: CopiaNota, attive: number): HTMLElement {
    const principale = distintivoCopia(c, attive);
    const inUso = app.foto.aperta?.id === b.id && app.foto.aperta.copia === c.id;
    return crea(
        "li",
        { class: "riga-replica", dataset: { copia: c.id } },
        iconaSvg(ICONE_LUOGO[c.tipo] ?? "description", "riga-replica-icona"),
        crea(
            "div",
            { class: "riga-replica-testo" },
            crea("span", { class: "riga-replica-luogo", title: c.descrizione }, c.descrizione),
            crea(
                "span",
                { class: "distintivi" },
                crea("span", { class: `distintivo-stato ${principale.tono}`, title: c.ultimoEsito }, principale.testo),
                b.copiaPreferita === c.id && attive > 1
                    ? crea("span", { class: "distintivo-stato tenue" }, traduci("Preferita"))
                    : null,
                c.occasionale
                    ? crea(
                          "span",
                          {
                              class: "distintivo-stato tenue",
                              title: traduci("Non trattiene l'uscita: si allinea quando torna collegata."),
                          },
                          traduci("Rimovibile"),
                      )
                    : null,
                inUso ? crea("span", { class: "distintivo-stato primario" }, traduci("In uso")) : null,
            ),
        ),
    );
}

function comandiScheda(app: Applicazione, b: BunchNoto, aperta: boolean): HTMLElement {
    const cancellato = b.copie.length > 0 && b.copie.every((c) => c.lapide !== undefined);
    return crea(
        "div",
        { class: "scheda-bunch-comandi" },
        aperta
            ? [
                  crea("a", { class: "bottone primario", href: "#/login" }, iconaSvg("key"), traduci("Vai ai login")),
                  crea(
                      "button",
                      { type: "button", class: "bottone", onclick: () => app.blocca() },
                      iconaSvg("lock"),
                      traduci("Blocca"),
                  ),
              ]
            : cancellato
              ? null
              : crea(
                    "button",
                    {
                        type: "button",
                        class: "bottone primario",
                        "aria-label": `${traduci("Apri")} ${b.etichetta}`,
                        onclick: () => void apriBunch(app, b),
                    },
                    iconaSvg("lock_open"),
                    traduci("Apri"),
                ),
    );
}

function scheda(app: Applicazione, b: BunchNoto): HTMLElement {
    const stato = statoBunch(app, b);
    const attive = b.copie.filter((c) => c.attiva).length;
    const aperta = app.foto.aperta?.id === b.id;
    return crea(
        "article",
        { class: "scheda-bunch", dataset: { bunch: b.id } },
        crea(
            "header",
            { class: "scheda-bunch-testa" },
            iconaSvg(aperta ? "lock_open" : "lock", "scheda-bunch-lucchetto"),
            crea(
                "div",
                null,
                crea("h2", { class: "scheda-bunch-nome" }, b.etichetta),
                crea(
                    "p",
                    {
                        class: "impronta",
                        title: traduci(
                            "Impronta del Bunch: se è uguale su due dispositivi, è lo stesso Bunch. Non è segreta.",
                        ),
                    },
                    b.impronta,
                ),
                crea(
                    "p",
                    { class: "scheda-bunch-stato" },
                    crea("span", { class: `distintivo-stato ${stato.tono}` }, stato.testo),
                    " ",
                    plurale(attive, "{0} replica attiva", "{0} repliche attive"),
                    b.ultimaApertura === null
                        ? null
                        : ` · ${traduci("aperto {0}", formattaQuando(b.ultimaApertura))}`,
                ),
            ),
        ),
        comandiScheda(app, b, aperta),
        crea(
            "ul",
            { class: "repliche" },
            b.copie.map((c) => rigaCopia(app, b, c, attive)),
        ),
    );
}

export function vistaCassaforti(app: Applicazione): HTMLElement[] {
    const bunch = app.foto.cassaforti;
    if (bunch.length === 0)
        return [
            crea("h1", { class: "titolo-vista" }, traduci("Bunch")),
            crea(
                "div",
                { class: "vuoto" },
                iconaSvg("shield", "vuoto-icona"),
                crea("h2", null, traduci("Nessun Bunch su questo dispositivo")),
                crea(
                    "p",
                    null,
                    traduci(
                        "Un Bunch è il tuo mazzo di login, cifrato, in un solo file che puoi tenere dove vuoi — sul Mac, su Google Drive, su una chiavetta, nel telefono — e replicare in più posti. Le repliche restano allineate da sole.",
                    ),
                ),
            ),
        ];
    return [
        crea("h1", { class: "titolo-vista" }, traduci("Bunch")),
        crea(
            "p",
            { class: "introduzione" },
            traduci(
                "Le copie di uno stesso Bunch sono repliche, tutte complete e alla pari: ogni modifica va subito a tutte quelle raggiungibili, e a ogni apertura l'app riallinea le repliche che questo dispositivo conosce e dice quali non è riuscita a raggiungere.",
            ),
        ),
        crea(
            "div",
            { class: "griglia-bunch" },
            bunch.map((b) => scheda(app, b)),
        ),
    ];
}
