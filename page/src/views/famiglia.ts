// The family of a Bunch's replicas on its card: the banners of its findings and of records that
// share one identity, the replicas known only elsewhere, and the procedure dialog that goes
// through every replica the Bunch knows. The native side judges (famiglia_bunch); this draws.

import { comando } from "../host";
import { plurale, traduci } from "../messaggi";
import { testoErrore, type Applicazione } from "../shell/applicazione";
import { crea, rimpiazza } from "../shell/crea";
import { apriDialogo, impostaOccupato, piedeDialogo, testataDialogo } from "../shell/dialoghi";
import { formattaQuando } from "../shell/formati";
import { bottoneIcona, iconaSvg } from "../shell/icone";
import { striscia } from "../shell/striscia";
import { apriMenu, type VoceMenu } from "../shell/menu";
import type { BunchNoto } from "../shell/stato";
import { rinfrescaAvvisi, type Duplicato, type Famiglia, type Rilievo, type SorellaNota } from "./avvisi";
import { azioniEsterne, confermaMorta } from "./azioni_bunch";
import { aggiungiReplicaEsistente } from "./luogo";

// Days without a sight after which a replica elsewhere counts as waiting.
const GIORNI_ATTESA = 7;

function bottone(testo: string, icona: string, fai: () => unknown, classe = "bottone"): HTMLElement {
    return crea("button", { type: "button", class: classe, onclick: () => void fai() }, iconaSvg(icona), testo);
}

export function bottoneCreaReplica(app: Applicazione, b: BunchNoto, testo = traduci("Crea una replica")): HTMLElement {
    const pulsante = bottone(testo, "add", () => azioniEsterne.creaSorella(app, b));
    pulsante.dataset.creaReplica = "";
    return pulsante;
}

function bottoneProcedura(app: Applicazione, b: BunchNoto): HTMLElement {
    return bottone(traduci("Sistema le repliche…"), "checklist", () => proceduraRepliche(app, b));
}

// Runs an action of the user's; the cards are asked again afterwards, whatever happened.
async function agisci(app: Applicazione, fai: () => Promise<void>): Promise<void> {
    await app.conGesto(fai);
    rinfrescaAvvisi(app);
}

function strisciaRilievo(app: Applicazione, b: BunchNoto, r: Rilievo): HTMLElement {
    switch (r.genere) {
        case "isola":
            return striscia(
                traduci(
                    "Questo dispositivo è un'isola: non raggiunge nessuna replica che vedono anche gli altri dispositivi. Le modifiche fatte qui non arrivano agli altri, e quelle degli altri non arrivano qui. Collega la replica ponte (di solito su Google Drive) o creane una.",
                ),
                "avviso",
                bottoneCreaReplica(app, b),
                bottoneProcedura(app, b),
            );
        case "ponte-unico":
            return striscia(
                traduci(
                    "Una sola replica ponte («{0}»): se la perdi, i dispositivi non si parlano più. Conviene averne una seconda in un altro posto (per esempio una cartella condivisa o una chiavetta che colleghi ogni tanto).",
                    r.ponte,
                ),
                "info",
                bottoneCreaReplica(app, b),
            );
        case "dispositivo-assente": {
            const giorni = r.giorni ?? 0;
            const testo =
                giorni === 1
                    ? "«{1}» non si vede da {0} giorno: le modifiche fatte solo lì possono non essere arrivate qui. Aprilo e lascia che si allinei."
                    : "«{1}» non si vede da {0} giorni: le modifiche fatte solo lì possono non essere arrivate qui. Aprilo e lascia che si allinei.";
            return striscia(traduci(testo, giorni, r.nome), "info");
        }
        case "stesso-disco":
            return striscia(
                traduci(
                    "Tutte le repliche di questo dispositivo sono sullo stesso disco ({0}): un guasto le perde tutte insieme. Creane una altrove.",
                    r.disco,
                ),
                "avviso",
                bottoneCreaReplica(app, b),
            );
        case "da-collegare":
            return striscia(
                plurale(
                    r.quante ?? 0,
                    "C'è {0} replica nota altrove non collegata qui: collegala, oppure di' che da qui non si raggiunge.",
                    "Ci sono {0} repliche note altrove non collegate qui: collegale, oppure di' che da qui non si raggiungono.",
                ),
                "info",
                bottoneProcedura(app, b),
            );
    }
}

function strisciaDuplicato(app: Applicazione, b: BunchNoto, d: Duplicato): HTMLElement {
    const nomi = d.repliche.map((r) => r.descrizione);
    if (d.genere === "stessa-via") {
        const togli = d.togli;
        return striscia(
            traduci(
                "«{0}» e «{1}» sono lo stesso file, raggiunto in due modi (Google Drive online e la cartella di Google Drive per il desktop). Basta una delle due.",
                nomi[0],
                nomi[1],
            ),
            "avviso",
            ...(togli === null || togli === undefined
                ? []
                : [
                      bottone(traduci("Togli la cartella dall'elenco"), "delete", () =>
                          agisci(app, async () => {
                              await comando("togli_replica", { id: b.id, copia: togli });
                          }),
                      ),
                  ]),
        );
    }
    const nuova = d.repliche.find((r) => r.id === d.nuova);
    return striscia(
        traduci(
            "Le repliche {0} hanno la stessa identità: una è stata probabilmente copiata a mano (Finder, Esplora risorse). Due repliche diverse che si credono la stessa confondono «chi l'ha vista e quando». I dati sono al sicuro: basta dare a una delle due un'identità nuova.",
            nomi.map((n) => `«${n}»`).join(", "),
        ),
        "avviso",
        ...(nuova === undefined
            ? []
            : [
                  bottone(traduci("Identità nuova per «{0}»", nuova.descrizione), "fingerprint", () =>
                      agisci(app, async () => {
                          await comando("identita_nuova", { id: b.id, copia: nuova.id });
                          app.avviso(traduci("«{0}» è ora una replica a sé, con identità nuova.", nuova.descrizione));
                      }),
                  ),
              ]),
    );
}

// The family's banners, in their order: findings, then records sharing an identity.
export function strisceFamiglia(app: Applicazione, b: BunchNoto, f: Famiglia): HTMLElement[] {
    return [...f.rilievi.map((r) => strisciaRilievo(app, b, r)), ...f.duplicati.map((d) => strisciaDuplicato(app, b, d))];
}

// --- replicas known elsewhere ---

function quandoVista(s: SorellaNota): string {
    if (s.morta !== null) return traduci("morta dal {0}", formattaQuando(s.morta));
    if (s.giorni === null) return traduci("mai vista");
    return plurale(s.giorni, "vista {0} giorno fa", "vista {0} giorni fa");
}

function vistaDa(s: SorellaNota): string | null {
    return s.vista === null ? null : traduci("da {0}, {1}", s.vista.nome, formattaQuando(s.vista.quando));
}

async function dichiaraMortaAltrove(app: Applicazione, b: BunchNoto, s: SorellaNota): Promise<void> {
    if (!(await confermaMorta())) return;
    await agisci(app, async () => {
        await comando("morta_altrove", { id: b.id, identita: s.id, valore: true });
        app.avviso(traduci("Replica dichiarata morta."));
    });
}

async function tornaViva(app: Applicazione, b: BunchNoto, s: SorellaNota): Promise<void> {
    await agisci(app, async () => {
        await comando("morta_altrove", { id: b.id, identita: s.id, valore: false });
        app.avviso(traduci("Replica di nuovo attiva."));
    });
}

async function nonQui(app: Applicazione, b: BunchNoto, s: SorellaNota, valore: boolean): Promise<void> {
    await agisci(app, async () => {
        await comando("non_qui", { id: b.id, identita: s.id, valore });
    });
}

function vociAltrove(app: Applicazione, b: BunchNoto, s: SorellaNota): VoceMenu[] {
    const voci: VoceMenu[] = [
        {
            icona: "link",
            testo: traduci("Collegala da questo dispositivo…"),
            fai: () => agisci(app, () => aggiungiReplicaEsistente(app)),
        },
    ];
    if (s.morta === null)
        voci.push({
            icona: "block",
            testo:
                s.situazione === "non-qui"
                    ? traduci("Raggiungibile da qui (togli la scelta)")
                    : traduci("Non raggiungibile da qui"),
            fai: () => nonQui(app, b, s, s.situazione !== "non-qui"),
        });
    voci.push(
        s.morta !== null
            ? { icona: "history", testo: traduci("È di nuovo viva"), fai: () => tornaViva(app, b, s) }
            : {
                  icona: "error",
                  testo: traduci("Dichiara morta…"),
                  pericolo: true,
                  fai: () => dichiaraMortaAltrove(app, b, s),
              },
    );
    return voci;
}

function rigaAltrove(app: Applicazione, b: BunchNoto, s: SorellaNota): HTMLElement {
    const attesa = s.morta === null && (s.giorni === null || s.giorni >= GIORNI_ATTESA);
    const dettagli = [
        crea("span", { class: attesa ? "distintivo-stato avviso" : "distintivo-stato" }, quandoVista(s)),
        vistaDa(s),
        s.situazione === "non-qui" ? traduci("Non raggiungibile da qui") : null,
        s.occasionale ? crea("span", { class: "distintivo-stato" }, traduci("Rimovibile")) : null,
    ].filter((d) => d !== null);
    return crea(
        "li",
        { class: s.morta === null ? "riga-replica" : "riga-replica inattiva" },
        iconaSvg(s.tipo === "drive" ? "cloud" : "description", "riga-replica-icona"),
        crea(
            "div",
            { class: "riga-replica-testo" },
            crea("span", { class: "riga-replica-luogo", title: s.descrizione }, s.descrizione),
            crea(
                "span",
                { class: "riga-replica-dettaglio" },
                dettagli.flatMap((d, i) => (i === 0 ? [d] : [" · ", d])),
            ),
        ),
        bottoneIcona(
            "more_vert",
            traduci("Azioni per la replica {0}", s.descrizione),
            (e) => apriMenu(e.currentTarget as HTMLElement, vociAltrove(app, b, s)),
            { class: "riga-replica-menu", dataset: { fuoco: `altrove ${b.id} ${s.id}` } },
        ),
    );
}

// The replicas the open Bunch knows that this device does not list, folded.
export function sezioneAltrove(app: Applicazione, b: BunchNoto, f: Famiglia): HTMLElement | null {
    const altrove = f.sorelle.filter((s) => s.copia === null);
    if (altrove.length === 0) return null;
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
            altrove.map((s) => rigaAltrove(app, b, s)),
        ),
    );
}

// --- the procedure dialog ---

function statoProcedura(s: SorellaNota): string {
    switch (s.situazione) {
        case "collegata":
            return traduci("Collegata");
        case "dissociata":
            return traduci("Dissociata qui");
        case "non-qui":
            return traduci("Non raggiungibile da qui");
        case "non-collegata":
            return traduci("Non collegata");
    }
}

function rigaProcedura(app: Applicazione, b: BunchNoto, s: SorellaNota, rifai: () => Promise<void>): HTMLElement {
    const dopo = (fai: () => Promise<void>) => async () => {
        await agisci(app, fai);
        await rifai();
    };
    const bottoni: HTMLElement[] = [];
    if (s.situazione === "dissociata" && s.copia !== null) {
        const copia = s.copia;
        bottoni.push(
            bottone(
                traduci("Riassocia (torna replica)"),
                "sync",
                dopo(async () => {
                    const esito = await comando<{ allineata: boolean }>("riassocia_replica", { id: b.id, copia });
                    app.avviso(
                        esito.allineata
                            ? traduci("Replica riassociata e allineata.")
                            : traduci("Replica riassociata; la allineo appena è raggiungibile."),
                    );
                }),
            ),
        );
    } else if (s.situazione === "non-collegata" || s.situazione === "non-qui") {
        const lontana = s.situazione === "non-qui";
        bottoni.push(
            bottone(traduci("Collega…"), "link", dopo(() => aggiungiReplicaEsistente(app))),
            bottone(
                lontana ? traduci("Raggiungibile da qui") : traduci("Non raggiungibile da qui"),
                "block",
                dopo(async () => {
                    await comando("non_qui", { id: b.id, identita: s.id, valore: !lontana });
                }),
            ),
            bottone(traduci("È morta…"), "error", async () => {
                await dichiaraMortaAltrove(app, b, s);
                await rifai();
            }),
        );
    }
    const vista = s.vista === null ? null : traduci("vista da {0}, {1}", s.vista.nome, formattaQuando(s.vista.quando));
    return crea(
        "li",
        { class: `procedura-riga ${s.situazione}` },
        iconaSvg(s.tipo === "drive" ? "cloud" : "description", "riga-replica-icona"),
        crea(
            "div",
            { class: "riga-replica-testo" },
            crea("span", { class: "riga-replica-luogo", title: s.descrizione }, s.descrizione),
            crea(
                "span",
                { class: "riga-replica-dettaglio" },
                crea("strong", null, statoProcedura(s)),
                vista === null ? null : ` · ${vista}`,
            ),
            bottoni.length > 0 ? crea("div", { class: "procedura-azioni" }, bottoni) : null,
        ),
    );
}

function regolaDoro(app: Applicazione, b: BunchNoto, f: Famiglia, chiudi: () => void): HTMLElement {
    if ((f.riassunto?.dispositivi ?? 0) < 2)
        return crea(
            "p",
            { class: "procedura-regola" },
            traduci(
                "Per ora questo Bunch lo usa solo questo dispositivo, quindi non c'è ancora una replica ponte. Quando ne aggiungerai un altro, collegali alla stessa replica (di solito su Google Drive): diventerà il ponte.",
            ),
        );
    if (f.rilievi.some((r) => r.genere === "isola"))
        return crea(
            "div",
            { class: "procedura-regola avviso" },
            crea("p", null, traduci("Regola d'oro NON rispettata: da qui non raggiungi nessuna replica ponte.")),
            bottone(traduci("Crea una replica (per esempio su Google Drive)"), "add", () => {
                chiudi();
                return azioniEsterne.creaSorella(app, b);
            }),
        );
    return crea(
        "p",
        { class: "procedura-regola ok" },
        traduci("Regola d'oro rispettata: da qui raggiungi almeno una replica ponte."),
    );
}

// Every replica the Bunch knows, and what to do about each from here.
export async function proceduraRepliche(app: Applicazione, b: BunchNoto): Promise<void> {
    if (app.foto.aperta?.id !== b.id) {
        app.avviso(traduci("Apri il Bunch: le repliche note sono scritte dentro."));
        return;
    }
    let famiglia: Famiglia;
    try {
        famiglia = await comando<Famiglia>("famiglia_bunch", { id: b.id });
        await comando("procedura_vista", { id: b.id });
    } catch (errore) {
        app.avviso(traduci("Non riuscito: {0}", testoErrore(errore)));
        return;
    }
    const titolo = traduci("Sistema le repliche di «{0}»", b.etichetta);
    await apriDialogo<void>(
        (chiudi, dialogo) => {
            const corpo = crea("div", { class: "procedura-corpo" });
            const disegna = (f: Famiglia): void => {
                rimpiazza(
                    corpo,
                    crea(
                        "ul",
                        { class: "procedura-repliche", "aria-label": traduci("Repliche") },
                        f.sorelle.filter((s) => s.morta === null).map((s) => rigaProcedura(app, b, s, rifai)),
                    ),
                    regolaDoro(app, b, f, () => chiudi()),
                );
            };
            // After each action: the rows as they stand now; the dialog keeps the focus.
            const rifai = async (): Promise<void> => {
                impostaOccupato(dialogo, true);
                try {
                    if (app.foto.aperta?.id !== b.id) {
                        chiudi();
                        return;
                    }
                    disegna(await comando<Famiglia>("famiglia_bunch", { id: b.id }));
                } catch (errore) {
                    app.avviso(traduci("Non riuscito: {0}", testoErrore(errore)));
                } finally {
                    impostaOccupato(dialogo, false);
                }
                dialogo.focus();
            };
            disegna(famiglia);
            dialogo.classList.add("largo");
            // The list can be long: the dialog starts at its title, not scrolled to «Fatto».
            const testata = testataDialogo(titolo, "checklist");
            testata.querySelector("h2")?.setAttribute("tabindex", "-1");
            testata.querySelector("h2")?.setAttribute("autofocus", "");
            return [
                testata,
                crea("p", { class: "impronta" }, b.impronta),
                crea(
                    "p",
                    { class: "dialogo-corpo" },
                    traduci(
                        "Ogni replica nota, e la sua situazione su questo dispositivo. Una replica su Google Drive online si collega da sola; una cartella o un file vanno indicati con «Collega…»; la memoria di un altro telefono non si raggiunge da qui: dillo, e non sarà più un avviso.",
                    ),
                ),
                corpo,
                piedeDialogo(
                    crea(
                        "button",
                        { type: "button", class: "bottone primario", onclick: () => chiudi() },
                        traduci("Fatto"),
                    ),
                ),
            ];
        },
        { etichetta: titolo },
    );
    rinfrescaAvvisi(app);
    app.disegna();
}
