// The Bunch panel, home of the application: one card per Bunch this device knows, with its
// replicas and where each stands, the warnings about them and the menus that act on them.

import { comando } from "../host";
import { plurale, traduci } from "../messaggi";
import type { Applicazione } from "../shell/applicazione";
import { crea } from "../shell/crea";
import { formattaQuando } from "../shell/formati";
import { bottoneIcona, iconaSvg } from "../shell/icone";
import { striscia } from "../shell/striscia";
import type { BunchNoto, CopiaNota } from "../shell/stato";
import { apriBunch } from "./apri";
import { aggiornaAvvisi, avvisiDi, type AvvisiBunch, type ConflittoRipreso } from "./avvisi";
import { menuReplica, menuScheda } from "./azioni_bunch";
import { aggiungiReplicaEsistente, passaADrive } from "./luogo";
import { apriMappa } from "./mappa";
import { aggiornaMappe, sezioneMappa } from "./mappa_scheda";
import { bottoneCreaReplica, sezioneAltrove, strisceFamiglia } from "./famiglia";
import { nuovoBunch } from "./nuovo_bunch";
import {
    cancellatoAltrove,
    copieAttive,
    distintiviCopia,
    distintivoBunch,
    type Distintivo,
} from "./distintivi";
import { pannelloSync } from "./pannello_sync";
import { chiediDiEntrare, lineaUtenti, strisciaTardivi } from "./utenti";

const ICONE_LUOGO: Record<string, string> = {
    disco: "description",
    cartella: "folder",
    drive: "cloud_done",
    browser: "language",
    memoria: "devices",
};

function distintivo(d: Distintivo): HTMLElement {
    return crea("span", { class: `distintivo-stato ${d.tono}`, title: d.suggerimento }, d.testo);
}

// Where a Drive replica is, to pass on to another device: its identifier, a message holding
// it, and its page on Drive. None of these opens the Bunch without the password.
function bloccoDrive(app: Applicazione, b: BunchNoto, c: CopiaNota): HTMLElement {
    const piccolo = (icona: string, testo: string, fai: () => void): HTMLElement =>
        crea("button", { type: "button", class: "bottone piccolo", onclick: fai }, iconaSvg(icona), testo);
    const link = c.link ?? "";
    return crea(
        "div",
        { class: "blocco-drive" },
        crea("p", { class: "blocco-drive-id" }, crea("span", null, traduci("ID Google")), " ", crea("code", null, c.rif)),
        crea(
            "div",
            { class: "blocco-drive-comandi" },
            piccolo("content_copy", traduci("Copia ID"), () => void app.copia(c.rif)),
            piccolo("share", traduci("Condividi"), () =>
                void app.copia(
                    traduci(
                        "Replica su Google Drive del Bunch «{0}». In tovrin: Aggiungi una replica esistente → Google Drive, e incolla questo ID: {1}",
                        b.etichetta,
                        c.rif,
                    ) +
                        "\n" +
                        link,
                ),
            ),
            piccolo("open_in_new", traduci("Apri in Drive"), () => void comando("apri_indirizzo", { indirizzo: link })),
        ),
        crea(
            "p",
            { class: "nota" },
            traduci("L'ID dice solo dove sta il Bunch: per aprirlo serve comunque la password, che non va mai mandata insieme all'ID."),
        ),
    );
}

function rigaReplica(app: Applicazione, b: BunchNoto, c: CopiaNota, adesso: number): HTMLElement {
    const inUso = app.foto.aperta?.id === b.id && app.foto.aperta.copia === c.id;
    const nome = traduci("Azioni per la replica {0}", c.descrizione);
    return crea(
        "li",
        {
            class: c.attiva ? "riga-replica" : "riga-replica inattiva",
            dataset: { copia: c.id },
        },
        iconaSvg(ICONE_LUOGO[c.tipo] ?? "description", "riga-replica-icona"),
        crea(
            "div",
            { class: "riga-replica-testo" },
            crea("span", { class: "riga-replica-luogo", title: c.descrizione }, c.descrizione),
            crea("span", { class: "distintivi" }, distintiviCopia(b, c, inUso, adesso).map(distintivo)),
            c.tipo === "drive" ? bloccoDrive(app, b, c) : null,
        ),
        bottoneIcona("more_vert", nome, (e) => void menuReplica(app, b, c, e.currentTarget as HTMLElement), {
            class: "riga-replica-menu",
            dataset: { fuoco: `replica ${b.id} ${c.id}` },
        }),
    );
}

function testoUnica(unica: NonNullable<AvvisiBunch["unica"]>): string {
    switch (unica) {
        case "drive":
            return traduci(
                "C'è una sola replica, su Google Drive: se perdi l'accesso all'account o il file viene cancellato, si perdono i login. Crea una seconda replica fuori da Drive (un file su questo dispositivo o su una chiavetta).",
            );
        case "browser":
            return traduci(
                "C'è una sola replica, nell'archivio di questo browser: se cancelli i dati del sito, si perdono i login. Crea una replica su Google Drive o in un file.",
            );
        case "sincronizzata":
            return traduci(
                "C'è una sola replica, in una cartella sincronizzata: se il servizio la perde o la cancella, si perdono i login. Crea una seconda replica su un altro disco o su una chiavetta.",
            );
        default:
            return traduci(
                "C'è una sola replica: se quel disco o quella cartella si perde, si perdono i login. Crea una replica in un altro posto (per esempio su Google Drive).",
            );
    }
}

function testoConflitto(c: ConflittoRipreso): string {
    if (c.versione)
        return plurale(
            c.blocchi,
            "Su Google Drive una modifica era stata sovrascritta da un altro dispositivo (Google tiene solo l'ultima versione). tovrin l'ha ritrovata fra le revisioni e l'ha ripresa ({0} blocco): non manca nulla.",
            "Su Google Drive una modifica era stata sovrascritta da un altro dispositivo (Google tiene solo l'ultima versione). tovrin l'ha ritrovata fra le revisioni e l'ha ripresa ({0} blocchi): non manca nulla.",
        );
    return traduci(
        "Trovata una copia in conflitto accanto alla replica: «{0}» (la crea il servizio di sincronizzazione quando riceve due versioni insieme). Il suo contenuto è stato ripreso ({1} blocchi): il Bunch è completo anche senza, puoi cancellarla tu.",
        c.descrizione,
        c.blocchi,
    );
}

// In order: tombstones (with deletion), the family's findings and shared identities, the
// recovered conflict copies, and the single-replica warning.
function strisce(app: Applicazione, b: BunchNoto): HTMLElement[] {
    const dati = avvisiDi(b.id);
    if (dati === undefined) return [];
    const lista = [
        ...strisceFamiglia(app, b, dati.famiglia),
        ...dati.conflitti.map((c) => striscia(testoConflitto(c), "info")),
        ...dati.cartellaDrive.map((c) =>
            striscia(
                traduci(
                    "«{0}» è nella cartella di Google Drive per il desktop: se due computer scrivono quasi insieme, Google tiene solo l'ultima versione. Conviene una replica su Google Drive online, che tovrin scrive con il segnale di occupato e la verifica.",
                    c.descrizione,
                ),
                "avviso",
                crea(
                    "button",
                    { type: "button", class: "bottone", onclick: () => void passaADrive(app, b, c.copia) },
                    iconaSvg("cloud"),
                    traduci("Passa a Drive online…"),
                ),
            ),
        ),
    ];
    const tardivi = strisciaTardivi(app, b);
    if (tardivi !== null) lista.push(tardivi);
    if (dati.unica !== null && !cancellatoAltrove(b))
        lista.push(striscia(testoUnica(dati.unica), "avviso", bottoneCreaReplica(app, b)));
    // Several findings may each suggest a new replica: one button for it in a card is enough.
    for (const doppio of lista.flatMap((s) => Array.from(s.querySelectorAll("[data-crea-replica]"))).slice(1)) doppio.remove();
    return lista;
}

function scheda(app: Applicazione, b: BunchNoto, adesso: number): HTMLElement {
    const aperta = app.foto.aperta?.id === b.id;
    const cancellato = cancellatoAltrove(b);
    const attive = copieAttive(b);
    const menu = traduci("Altre azioni per {0}", b.etichetta);
    return crea(
        "article",
        {
            class: aperta ? "scheda-bunch aperta" : "scheda-bunch",
            dataset: { bunch: b.id },
            "aria-label": b.etichetta,
        },
        crea(
            "header",
            { class: "scheda-bunch-testa" },
            iconaSvg(aperta ? "lock_open" : "lock", "scheda-bunch-lucchetto"),
            crea(
                "div",
                { class: "scheda-bunch-titoli" },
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
                lineaUtenti(app, b),
                crea(
                    "p",
                    { class: "scheda-bunch-stato" },
                    distintivo(distintivoBunch(b, aperta)),
                    " ",
                    plurale(attive, "{0} replica attiva", "{0} repliche attive"),
                    b.ultimaApertura === null
                        ? null
                        : ` · ${traduci("aperto {0}", formattaQuando(b.ultimaApertura, new Date(adesso)))}`,
                ),
            ),
            bottoneIcona("more_vert", menu, (e) => menuScheda(app, b, e.currentTarget as HTMLElement), {
                class: "scheda-bunch-menu",
                dataset: { fuoco: `scheda ${b.id}` },
            }),
        ),
        crea(
            "div",
            { class: "scheda-bunch-comandi" },
            aperta || cancellato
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
            b.copie.length === 0
                ? null
                : crea(
                      "button",
                      {
                          type: "button",
                          class: "bottone",
                          onclick: () => void apriMappa(app, b, (id) => mostraRiga(b.id, id)),
                      },
                      iconaSvg("hub"),
                      traduci("Mappa delle repliche"),
                  ),
        ),
        crea(
            "ul",
            { class: "repliche", "aria-label": traduci("Repliche") },
            b.copie.map((c) => rigaReplica(app, b, c, adesso)),
        ),
        altrove(app, b),
        sezioneMappa(b, (id) => mostraRiga(b.id, id)),
        strisce(app, b),
        aperta || attive > 1
            ? crea(
                  "div",
                  { class: "scheda-bunch-azioni" },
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
                      : null,
                  attive > 1 ? bottoneCreaReplica(app, b, traduci("Nuova replica")) : null,
              )
            : null,
    );
}

function altrove(app: Applicazione, b: BunchNoto): HTMLElement | null {
    const dati = avvisiDi(b.id);
    return dati === undefined ? null : sezioneAltrove(app, b, dati.famiglia);
}

// A replica chosen on the map: its row comes into view and is highlighted for a moment.
function mostraRiga(idBunch: string, idCopia: string): void {
    const riga = document.querySelector<HTMLElement>(
        `[data-bunch="${CSS.escape(idBunch)}"] [data-copia="${CSS.escape(idCopia)}"]`,
    );
    if (riga === null) return;
    const calma = window.matchMedia("(prefers-reduced-motion: reduce)").matches;
    riga.scrollIntoView({ block: "center", behavior: calma ? "auto" : "smooth" });
    riga.classList.add("evidenziata");
    window.setTimeout(() => riga.classList.remove("evidenziata"), 1800);
}

function bottoniPannello(app: Applicazione, conCrea: boolean): HTMLElement {
    return crea(
        "div",
        { class: conCrea ? "bottoni-pannello" : "bottoni-pannello sotto-le-schede" },
        conCrea
            ? crea(
                  "button",
                  { type: "button", class: "bottone primario", onclick: () => void nuovoBunch(app) },
                  iconaSvg("add"),
                  traduci("Crea un Bunch"),
              )
            : null,
        crea(
            "button",
            { type: "button", class: "bottone", onclick: () => void aggiungiReplicaEsistente(app) },
            iconaSvg("folder_open"),
            traduci("Aggiungi una replica esistente"),
        ),
        crea(
            "button",
            {
                type: "button",
                class: "bottone",
                title: traduci("Prepara il codice da mandare a chi ti invita nel suo Bunch"),
                onclick: () => void chiediDiEntrare(app),
            },
            iconaSvg("person_add"),
            traduci("Chiedi di entrare in un Bunch"),
        ),
    );
}

// A redraw replaces the menu button that had the focus (a menu or a dialog gives it back
// there): its successor takes it, so the keyboard stays where it was.
function tieniFuoco(): void {
    const prima = document.activeElement;
    if (!(prima instanceof HTMLElement)) return;
    const chiave = prima.dataset["fuoco"];
    if (chiave === undefined) return;
    queueMicrotask(() => {
        if (prima.isConnected) return;
        const dopo = Array.from(document.querySelectorAll<HTMLElement>("[data-fuoco]")).find(
            (e) => e.dataset["fuoco"] === chiave,
        );
        dopo?.focus({ preventScroll: true });
    });
}

export function vistaCassaforti(app: Applicazione): HTMLElement[] {
    tieniFuoco();
    aggiornaAvvisi(app);
    aggiornaMappe(app);
    // Until the shell keeps it up on every change, the panel at least follows this view.
    pannelloSync(app).disegna();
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
                bottoniPannello(app, true),
            ),
        ];
    const adesso = Date.now();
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
            bunch.map((b) => scheda(app, b, adesso)),
        ),
        bottoniPannello(app, false),
    ];
}
