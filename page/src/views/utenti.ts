// The users of a Bunch in the window: switching them on, asking to join someone's Bunch,
// inviting, the users dialog and permissions. Every rule (who may grant what, whether a code
// reads, whether a fingerprint matches) is the native side's; a password typed here goes to it
// once and the fields are emptied at once.

import { comando } from "../host";
import { plurale, traduci } from "../messaggi";
import { testoErrore, type Applicazione } from "../shell/applicazione";
import { crea, nuovoId } from "../shell/crea";
import { apriDialogo, conAttesa, conferma, piedeDialogo, testataDialogo } from "../shell/dialoghi";
import { iconaSvg } from "../shell/icone";
import { striscia } from "../shell/striscia";
import type { VoceMenu } from "../shell/menu";
import type { BunchNoto, Permessi, UtenteBunch, UtentiBunch } from "../shell/stato";
import { avvisaMaiuscole, campoPassword } from "./apri";
import { moduloDialogo, spunta } from "./modulo_dialogo";
import { bunchInCartella } from "./nuovo_bunch";
import { barraRobustezza, seguiRobustezza } from "./robustezza";
import {
    mostraPermessi,
    mostraRevoca,
    nomeUtente,
    ordinaUtenti,
    permessiConcedibili,
    puoInvitare,
    statoUtente,
    testoLineaUtenti,
    vociUtentiScheda,
} from "./utenti_testi";

const MASSIMO_NOME = 60;

interface RichiestaPreparata {
    nome: string;
    codice: string;
    impronta: string;
}

interface RichiestaLetta {
    valida: boolean;
    nome?: string;
    impronta?: string;
    errore?: string | null;
}

function utentiAperti(app: Applicazione, b: BunchNoto): UtentiBunch | null {
    const aperta = app.foto.aperta;
    return aperta !== null && aperta.id === b.id ? aperta.utenti : null;
}

function impronta(testo: string, grande = false): HTMLElement {
    return crea(
        "p",
        {
            class: grande ? "impronta-grande" : "impronta",
            title: traduci("Impronta della chiave di firma: confrontala a voce con la persona."),
            translate: "no",
        },
        testo,
    );
}

// The two permission boxes, each enabled only for what one may grant.
function casellePermessi(iniziali: Permessi, concedibili: Permessi): {
    invita: HTMLInputElement;
    amministra: HTMLInputElement;
    gruppo: HTMLElement;
} {
    const invita = spunta(
        "perm-invita",
        traduci("Invita: può far entrare altri, con permessi non superiori ai suoi"),
        { checked: iniziali.invita, disabled: !concedibili.invita },
    );
    const amministra = spunta(
        "perm-amministra",
        traduci("Amministra: può togliere utenti, cambiare permessi, cancellare il Bunch"),
        { checked: iniziali.amministra, disabled: !concedibili.amministra },
    );
    return {
        invita: invita.casella,
        amministra: amministra.casella,
        gruppo: crea(
            "fieldset",
            { class: "permessi" },
            crea("legend", { class: "etichetta-campo" }, traduci("Permessi sul Bunch")),
            invita.riga,
            amministra.riga,
        ),
    };
}

// --- the card ---

// "N utenti: Anna (tu), Bea · <fingerprint>" with "Utenti…", on the card of the open Bunch once
// users are on.
export function lineaUtenti(app: Applicazione, b: BunchNoto): HTMLElement | null {
    const stato = utentiAperti(app, b);
    if (stato === null || !stato.attivi) return null;
    const linea = testoLineaUtenti(stato);
    return crea(
        "div",
        {
            class: "scheda-bunch-utenti",
            title: traduci(
                "Utenti del Bunch. L'impronta della chiave di firma si confronta a voce quando inviti qualcuno.",
            ),
        },
        crea(
            "span",
            { class: "scheda-bunch-utenti-testo" },
            iconaSvg("group", "scheda-bunch-utenti-icona"),
            linea.persone,
            linea.impronta === "" ? null : [" · ", crea("span", { class: "impronta-in-linea", translate: "no" }, linea.impronta)],
        ),
        crea(
            "button",
            {
                type: "button",
                class: "bottone piccolo",
                dataset: { fuoco: `utenti ${b.id}` },
                onclick: () => void dialogoUtenti(app, b),
            },
            traduci("Utenti…"),
        ),
    );
}

// Unsigned changes held since users were switched on: the founder may take them in.
export function strisciaTardivi(app: Applicazione, b: BunchNoto): HTMLElement | null {
    const stato = utentiAperti(app, b);
    if (stato === null || !stato.fondatore || stato.tardivi === 0) return null;
    return striscia(
        plurale(
            stato.tardivi,
            "{0} modifica senza firma è arrivata dopo l'attivazione degli utenti: viene da un dispositivo che non lo sapeva ancora. È in sospeso, non applicata e non persa; se quel dispositivo è tuo, accoglila.",
            "{0} modifiche senza firma sono arrivate dopo l'attivazione degli utenti: vengono da un dispositivo che non lo sapeva ancora. Sono in sospeso, non applicate e non perse; se quel dispositivo è tuo, accoglile.",
        ),
        "avviso",
        crea(
            "button",
            {
                type: "button",
                class: "bottone",
                onclick: async () => {
                    try {
                        await comando("accogli_tardivi", {});
                    } catch (errore) {
                        app.avviso(traduci("Non riuscito: {0}", testoErrore(errore)), undefined, 10000);
                        return;
                    }
                    await app.aggiorna();
                    app.avviso(traduci("Fatto: le modifiche in sospeso sono accolte."));
                },
            },
            traduci("Accogli"),
        ),
    );
}

// The users entries of the open Bunch's menu, in their place.
export function vociUtenti(app: Applicazione, b: BunchNoto): VoceMenu[] {
    const stato = utentiAperti(app, b);
    if (stato === null) return [];
    const quali = vociUtentiScheda(stato);
    const voci: VoceMenu[] = [];
    if (quali.attiva)
        voci.push({ icona: "group_add", testo: traduci("Attiva gli utenti (prova)…"), fai: () => attivaUtenti(app, b) });
    if (quali.utenti)
        voci.push({ icona: "group", testo: traduci("Utenti…"), separatore: true, fai: () => dialogoUtenti(app, b) });
    if (quali.invita) voci.push({ icona: "person_add", testo: traduci("Invita…"), fai: () => invita(app, b) });
    if (quali.rendiPrivati)
        voci.push({ icona: "lock_person", testo: traduci("Rendi privati i login di tutti…"), fai: () => rendiPrivati(app) });
    if (quali.esci) voci.push({ icona: "logout", testo: traduci("Esci dal Bunch…"), pericolo: true, fai: () => esciDalBunch(app, b) });
    return voci;
}

// --- switching users on ---

export async function attivaUtenti(app: Applicazione, b: BunchNoto): Promise<void> {
    const idNome = nuovoId("nome");
    const nome = crea("input", {
        id: idNome,
        class: "campo",
        value: traduci("Proprietario"),
        maxlength: String(MASSIMO_NOME),
        autocomplete: "off",
        spellcheck: false,
        autofocus: true,
    });
    let scelto = "";
    const fatto = await moduloDialogo(
        traduci("Attivare gli utenti in «{0}»?", b.etichetta),
        "group",
        [
            crea(
                "p",
                { class: "dialogo-corpo" },
                traduci(
                    "Prima fase del Bunch multiutente, ancora in prova: tu diventi il fondatore e da qui in poi ogni modifica di questo Bunch è firmata con la tua chiave, che deriva dalla password. Le app di prima continuano a leggere il Bunch. Inviti e condivisione arriveranno nelle prossime fasi.",
                ),
            ),
            crea("label", { class: "etichetta-campo", for: idNome }, traduci("Il tuo nome nel Bunch")),
            nome,
        ],
        traduci("Attiva"),
        async () => {
            scelto = nome.value;
            await comando("attiva_utenti", { nome: scelto });
        },
    );
    if (!fatto) return;
    app.avviso(traduci("Utenti attivi: da ora le modifiche di «{0}» sono firmate.", b.etichetta), undefined, 8000);
}

// --- asking to join ---

interface DatiRichiesta {
    nome: string;
    password: string;
}

function moduloRichiesta(): Promise<DatiRichiesta | undefined> {
    const titolo = traduci("Chiedi di entrare in un Bunch");
    const idNome = nuovoId("nome");
    const idPassword = nuovoId("password");
    const idRipeti = nuovoId("ripeti");
    const nome = crea("input", {
        id: idNome,
        class: "campo",
        maxlength: String(MASSIMO_NOME),
        autocomplete: "off",
        spellcheck: false,
        autofocus: true,
    });
    const password = campoPassword(idPassword);
    const ripeti = campoPassword(idRipeti);
    const barra = barraRobustezza();
    const riga = crea("p", { class: "riga-stato", id: nuovoId("robustezza"), "aria-live": "polite" });
    const maiuscole = crea("p", { class: "riga-stato maiuscole", "aria-live": "polite" });
    avvisaMaiuscole(password.campo, maiuscole);
    avvisaMaiuscole(ripeti.campo, maiuscole);
    password.campo.setAttribute("aria-describedby", riga.id);
    ripeti.campo.setAttribute("aria-describedby", riga.id);
    const capito = spunta(
        nuovoId("capito"),
        traduci("Ho capito: se dimentico questa password nessuno — neanche l'app — potrà recuperare i dati."),
    );
    const prepara = crea(
        "button",
        { type: "submit", class: "bottone primario", disabled: true },
        traduci("Prepara il codice"),
    );

    let forte = false;
    let testoRobustezza = "";
    const aggiorna = (): void => {
        const diverse = ripeti.campo.value !== "" && ripeti.campo.value !== password.campo.value;
        // While the two differ, that is what the line says.
        riga.classList.toggle("errore", diverse);
        riga.textContent = diverse ? traduci("Le due password non coincidono.") : testoRobustezza;
        prepara.disabled = !(
            forte &&
            ripeti.campo.value === password.campo.value &&
            capito.casella.checked &&
            nome.value.trim() !== ""
        );
    };
    seguiRobustezza(password.campo, barra, (f, testo) => {
        forte = f;
        testoRobustezza = testo;
        aggiorna();
    });
    for (const e of [ripeti.campo, nome]) e.addEventListener("input", aggiorna);
    capito.casella.addEventListener("change", aggiorna);
    const svuota = (): void => {
        password.campo.value = "";
        ripeti.campo.value = "";
    };

    return apriDialogo<DatiRichiesta>(
        (chiudi) =>
            crea(
                "form",
                {
                    class: "modulo schermo-utenti",
                    onsubmit: (e: Event) => {
                        e.preventDefault();
                        if (prepara.disabled) return;
                        const dati = { nome: nome.value.trim(), password: password.campo.value };
                        svuota();
                        chiudi(dati);
                    },
                },
                testataDialogo(titolo, "person_add"),
                crea(
                    "p",
                    { class: "dialogo-corpo" },
                    traduci(
                        "Qualcuno ti vuole nel suo Bunch? Scegli il nome con cui ti vedrà e una password TUA (non la sua). Ti preparo un codice da mandargli e un'impronta da leggergli a voce.",
                    ),
                ),
                crea("label", { class: "etichetta-campo", for: idNome }, traduci("Il tuo nome nel Bunch")),
                nome,
                crea("label", { class: "etichetta-campo", for: idPassword }, traduci("La tua password per quel Bunch")),
                password.riga,
                barra,
                riga,
                crea("label", { class: "etichetta-campo", for: idRipeti }, traduci("Ripeti la password")),
                ripeti.riga,
                maiuscole,
                capito.riga,
                piedeDialogo(
                    crea(
                        "button",
                        {
                            type: "button",
                            class: "bottone",
                            onclick: () => {
                                svuota();
                                chiudi();
                            },
                        },
                        traduci("Annulla"),
                    ),
                    prepara,
                ),
            ),
        { etichetta: titolo, pieno: true },
    ).finally(svuota);
}

async function laTuaRichiesta(app: Applicazione, r: RichiestaPreparata): Promise<void> {
    const titolo = traduci("La tua richiesta");
    const idCodice = nuovoId("codice");
    const codice = crea("textarea", {
        id: idCodice,
        class: "campo codice-richiesta",
        readonly: true,
        rows: "4",
        spellcheck: false,
        translate: "no",
        "aria-label": traduci("Codice di richiesta"),
    });
    codice.value = r.codice;
    await apriDialogo<void>(
        (chiudi) => [
            crea(
                "div",
                { class: "schermo-utenti" },
                testataDialogo(titolo, "how_to_reg"),
                crea(
                    "ol",
                    { class: "passi-richiesta" },
                    crea(
                        "li",
                        null,
                        crea("p", null, traduci("1. Manda questo codice a chi ti invita (posta, chat): non contiene segreti.")),
                        codice,
                        crea(
                            "div",
                            { class: "riga-bottoni" },
                            crea(
                                "button",
                                { type: "button", class: "bottone", onclick: () => void app.copia(r.codice) },
                                iconaSvg("content_copy"),
                                traduci("Copia il codice"),
                            ),
                        ),
                    ),
                    crea(
                        "li",
                        null,
                        crea(
                            "p",
                            null,
                            traduci("2. Quando te lo chiede, leggigli a voce questa impronta: deve vedere la stessa."),
                        ),
                        impronta(r.impronta, true),
                    ),
                    crea(
                        "li",
                        null,
                        crea(
                            "p",
                            null,
                            traduci(
                                "3. Quando ha approvato, aggiungi il file del Bunch che ti condivide («Aggiungi una replica esistente») e aprilo con la password che hai appena scelto.",
                            ),
                        ),
                    ),
                    crea(
                        "li",
                        null,
                        crea(
                            "p",
                            null,
                            traduci(
                                "4. Alla prima apertura ti mostro l'impronta del fondatore del Bunch: fattela leggere a voce da chi ti ha invitato e apri solo se è identica.",
                            ),
                        ),
                    ),
                ),
                piedeDialogo(
                    crea(
                        "button",
                        { type: "button", class: "bottone primario", autofocus: true, onclick: () => chiudi() },
                        traduci("Fatto"),
                    ),
                ),
            ),
        ],
        { etichetta: titolo, pieno: true },
    );
}

export async function chiediDiEntrare(app: Applicazione): Promise<void> {
    const dati = await moduloRichiesta();
    if (dati === undefined) return;
    let preparata: RichiestaPreparata;
    try {
        preparata = await conAttesa(traduci("Preparo la richiesta…"), (riga) => {
            riga(traduci("Ricavo le tue chiavi dalla password (qualche secondo)."));
            return comando<RichiestaPreparata>("prepara_richiesta", { nome: dati.nome, password: dati.password });
        });
    } catch (errore) {
        app.avviso(traduci("Non riuscito: {0}", testoErrore(errore)), undefined, 10000);
        return;
    } finally {
        dati.password = "";
    }
    await laTuaRichiesta(app, preparata);
}

// --- inviting ---

export async function invita(app: Applicazione, b: BunchNoto): Promise<void> {
    const stato = utentiAperti(app, b);
    if (stato === null) return;
    const titolo = traduci("Invita in «{0}»", b.etichetta);
    const idCodice = nuovoId("codice");
    const idAiuto = nuovoId("aiuto");
    const idDetta = nuovoId("detta");
    const idAiutoDetta = nuovoId("aiuto");
    const codice = crea("textarea", {
        id: idCodice,
        class: "campo codice-richiesta",
        rows: "4",
        placeholder: "tovrin-richiesta/1:…",
        spellcheck: false,
        autocomplete: "off",
        autocapitalize: "off",
        translate: "no",
        autofocus: true,
        "aria-describedby": idAiuto,
    });
    const lettura = crea("div", { class: "lettura-richiesta", role: "status", "aria-live": "polite" });
    const detta = crea("input", {
        id: idDetta,
        class: "campo campo-impronta",
        autocomplete: "off",
        spellcheck: false,
        autocapitalize: "characters",
        translate: "no",
        "aria-describedby": idAiutoDetta,
    });
    const identica = spunta(nuovoId("identica"), traduci("L'impronta che mi ha detto è IDENTICA a questa"));
    const verifica = crea(
        "div",
        { class: "verifica-impronta", hidden: true },
        crea("label", { class: "etichetta-campo", for: idDetta }, traduci("L'impronta che ti ha letto")),
        detta,
        crea(
            "p",
            { class: "riga-stato", id: idAiutoDetta },
            traduci("Scrivila (o incollala) come l'hai sentita: la confronto io con quella della richiesta."),
        ),
        identica.riga,
    );
    const permessi = casellePermessi({ invita: false, amministra: false }, permessiConcedibili(stato.permessi));
    const errore = crea("p", { class: "riga-stato errore", role: "alert" });
    const approva = crea("button", { type: "submit", class: "bottone primario", disabled: true }, traduci("Approva"));

    let letta: RichiestaLetta = { valida: false };
    let domanda = 0;
    const abilita = (): void => {
        approva.disabled = !(letta.valida && identica.casella.checked && detta.value.trim() !== "");
    };
    const leggi = async (): Promise<void> => {
        const questa = ++domanda;
        const r = await comando<RichiestaLetta>("leggi_richiesta", { codice: codice.value }).catch(
            (e: unknown): RichiestaLetta => ({ valida: false, errore: testoErrore(e) }),
        );
        if (questa !== domanda) return;
        const cambiata = r.impronta !== letta.impronta;
        letta = r;
        errore.textContent = "";
        if (cambiata) {
            // Another request: what was heard and confirmed was for the one before.
            detta.value = "";
            identica.casella.checked = false;
        }
        if (!r.valida && typeof r.errore === "string") codice.setAttribute("aria-invalid", "true");
        else codice.removeAttribute("aria-invalid");
        if (r.valida) {
            lettura.replaceChildren(
                crea(
                    "p",
                    { class: "dialogo-corpo" },
                    traduci(
                        "Richiesta di «{0}». Chiedile ora, a voce o al telefono, di leggerti l'impronta che vede sul suo schermo: deve essere identica a questa.",
                        r.nome,
                    ),
                ),
                impronta(r.impronta ?? "", true),
            );
        } else {
            lettura.replaceChildren(
                typeof r.errore === "string" ? crea("p", { class: "riga-stato errore" }, r.errore) : "",
            );
        }
        verifica.hidden = !r.valida;
        abilita();
    };
    codice.addEventListener("input", () => void leggi());
    detta.addEventListener("input", () => {
        detta.removeAttribute("aria-invalid");
        errore.textContent = "";
        abilita();
    });
    identica.casella.addEventListener("change", abilita);

    const esito = await apriDialogo<string>(
        (chiudi) =>
            crea(
                "form",
                {
                    class: "modulo schermo-utenti",
                    onsubmit: async (e: Event) => {
                        e.preventDefault();
                        if (approva.disabled) return;
                        approva.disabled = true;
                        try {
                            const fatto = await conAttesa(traduci("Approvo la richiesta…"), (riga) => {
                                riga(traduci("Scrivo il blocco d'accesso e la voce firmata, poi li porto alle repliche."));
                                return comando<{ improntaFondatore: string }>("approva_richiesta", {
                                    codice: codice.value,
                                    // What the person typed, never the fingerprint shown here.
                                    impronta: detta.value,
                                    invita: permessi.invita.checked,
                                    amministra: permessi.amministra.checked,
                                });
                            });
                            chiudi(fatto.improntaFondatore);
                        } catch (err) {
                            errore.textContent = traduci("Non riuscito: {0}", testoErrore(err));
                            detta.setAttribute("aria-invalid", "true");
                            detta.focus();
                            detta.select();
                            abilita();
                        }
                    },
                },
                testataDialogo(titolo, "person_add"),
                crea("label", { class: "etichetta-campo", for: idCodice }, traduci("Codice di richiesta")),
                codice,
                crea(
                    "p",
                    { class: "riga-stato", id: idAiuto },
                    traduci("Incolla il codice che ti ha mandato la persona (per posta o in chat: non contiene segreti)."),
                ),
                lettura,
                verifica,
                permessi.gruppo,
                crea(
                    "p",
                    { class: "riga-stato" },
                    traduci("Senza permessi può comunque creare i suoi login privati e usare quelli condivisi con lui."),
                ),
                errore,
                piedeDialogo(
                    crea("button", { type: "button", class: "bottone", onclick: () => chiudi() }, traduci("Annulla")),
                    approva,
                ),
            ),
        { etichetta: titolo, pieno: true },
    );
    if (esito === undefined) return;
    app.avviso(
        traduci(
            "Fatto. Ora condividi con lei il file del Bunch (per esempio su Google Drive): lo aggiunge con «Aggiungi una replica esistente» e lo apre con la SUA password. Al primo ingresso le sarà chiesta l'impronta del fondatore: leggigliela a voce, {0}.",
            esito,
        ),
        undefined,
        20000,
    );
}

// --- the users dialog and permissions ---

type SceltaUtenti =
    | { fai: "invita" }
    | { fai: "esci" }
    | { fai: "permessi"; utente: UtenteBunch }
    | { fai: "revoca"; utente: UtenteBunch };

function rigaUtente(stato: UtentiBunch, u: UtenteBunch, scegli: (s: SceltaUtenti) => void): HTMLElement {
    const idNome = nuovoId("utente");
    return crea(
        "li",
        { class: u.revocato || u.uscito ? "riga-utente fuori" : "riga-utente" },
        iconaSvg(u.fondatore ? "admin_panel_settings" : "person", "riga-utente-icona"),
        crea(
            "div",
            { class: "riga-utente-testo" },
            crea("span", { class: "riga-utente-nome", id: idNome }, nomeUtente(u)),
            crea("span", { class: "riga-utente-stato" }, statoUtente(u)),
            impronta(u.impronta),
        ),
        mostraRevoca(stato, u)
            ? crea(
                  "div",
                  { class: "riga-utente-azioni" },
                  mostraPermessi(stato, u)
                      ? crea(
                            "button",
                            {
                                type: "button",
                                class: "bottone piccolo",
                                "aria-describedby": idNome,
                                onclick: () => scegli({ fai: "permessi", utente: u }),
                            },
                            traduci("Permessi…"),
                        )
                      : null,
                  crea(
                      "button",
                      {
                          type: "button",
                          class: "bottone piccolo pericolo-testo",
                          "aria-describedby": idNome,
                          onclick: () => scegli({ fai: "revoca", utente: u }),
                      },
                      traduci("Revoca…"),
                  ),
              )
            : null,
    );
}

export async function dialogoUtenti(app: Applicazione, b: BunchNoto): Promise<void> {
    const stato = utentiAperti(app, b);
    if (stato === null) return;
    const titolo = traduci("Utenti di «{0}»", b.etichetta);
    const scelta = await apriDialogo<SceltaUtenti>(
        (chiudi) => [
            testataDialogo(titolo, "group"),
            crea(
                "p",
                { class: "dialogo-corpo" },
                traduci(
                    "Ognuno entra con la SUA password e firma le sue modifiche. I login nuovi sono privati di chi li crea; il proprietario decide con chi condividerli. Epoca della chiave del Bunch: {0}.",
                    stato.epoca,
                ),
            ),
            crea(
                "ul",
                { class: "elenco-utenti", "aria-label": titolo },
                ordinaUtenti(stato.elenco).map((u) => rigaUtente(stato, u, chiudi)),
            ),
            stato.inSospeso > 0
                ? crea(
                      "p",
                      { class: "riga-stato" },
                      plurale(
                          stato.inSospeso,
                          "{0} modifica firmata da una chiave non (ancora) riconosciuta: in sospeso, non applicata e non persa.",
                          "{0} modifiche firmate da chiavi non (ancora) riconosciute: in sospeso, non applicate e non perse.",
                      ),
                  )
                : null,
            stato.nascosti > 0
                ? crea(
                      "p",
                      { class: "riga-stato" },
                      plurale(
                          stato.nascosti,
                          "{0} login privato di altri utenti (non lo puoi leggere).",
                          "{0} login privati di altri utenti (non li puoi leggere).",
                      ),
                  )
                : null,
            piedeDialogo(
                stato.fondatore
                    ? null
                    : crea(
                          "button",
                          { type: "button", class: "bottone pericolo-testo", onclick: () => chiudi({ fai: "esci" }) },
                          iconaSvg("logout"),
                          traduci("Esci dal Bunch…"),
                      ),
                crea(
                    "button",
                    { type: "button", class: "bottone", autofocus: true, onclick: () => chiudi() },
                    traduci("Chiudi"),
                ),
                puoInvitare(stato.permessi)
                    ? crea(
                          "button",
                          { type: "button", class: "bottone primario", onclick: () => chiudi({ fai: "invita" }) },
                          iconaSvg("person_add"),
                          traduci("Invita…"),
                      )
                    : null,
            ),
        ],
        { etichetta: titolo },
    );
    if (scelta === undefined) return;
    if (scelta.fai === "invita") await invita(app, b);
    else if (scelta.fai === "esci") await esciDalBunch(app, b);
    else if (scelta.fai === "revoca") await revoca(app, scelta.utente);
    else await cambiaPermessi(app, b, scelta.utente);
}

async function cambiaPermessi(app: Applicazione, b: BunchNoto, u: UtenteBunch): Promise<void> {
    const stato = utentiAperti(app, b);
    if (stato === null) return;
    const caselle = casellePermessi(u.permessi, permessiConcedibili(stato.permessi));
    const fatto = await moduloDialogo(
        traduci("Permessi di «{0}»", u.nome.trim() === "" ? traduci("(senza nome)") : u.nome),
        "admin_panel_settings",
        [impronta(u.impronta), caselle.gruppo],
        traduci("Salva"),
        async () => {
            await comando("cambia_permessi", {
                id: u.id,
                invita: caselle.invita.checked,
                amministra: caselle.amministra.checked,
            });
        },
    );
    if (fatto) app.avviso(traduci("Permessi aggiornati."));
}

// --- removing someone ---

async function revoca(app: Applicazione, u: UtenteBunch): Promise<void> {
    const nome = u.nome.trim() === "" ? traduci("(senza nome)") : u.nome;
    const si = await conferma(
        u.uscito ? traduci("Chiudere la porta a «{0}»?", nome) : traduci("Togliere «{0}» dal Bunch?", nome),
        traduci(
            "Da ora non potrà più leggere né scrivere le modifiche nuove: il Bunch riceve una chiave nuova (solo chi resta ce l'ha) e i login che vedeva ricevono una chiave nuova. Quello che ha già visto, però, può averlo copiato: cambia le password dei login che conosceva.",
        ),
        traduci("Revoca"),
        true,
        "person_remove",
    );
    if (!si) return;
    await app.conGesto(async () => {
        try {
            await conAttesa(traduci("Tolgo «{0}» dal Bunch…", nome), (riga) => {
                riga(traduci("Nuova chiave del Bunch per chi resta, rotazione delle chiavi dei login."));
                return comando("revoca_utente", { id: u.id });
            });
        } catch (errore) {
            app.avviso(traduci("Non riuscito: {0}", testoErrore(errore)), undefined, 10000);
            return;
        }
        app.avviso(
            traduci("«{0}» non fa più parte del Bunch. Consiglio: cambia le password dei login che vedeva.", nome),
            undefined,
            12000,
        );
    });
}

// --- the founder makes the logins from before users private ---

async function rendiPrivati(app: Applicazione): Promise<void> {
    const si = await conferma(
        traduci("Rendere privati i login di tutto il Bunch?"),
        traduci(
            "I login creati prima degli utenti li vedono tutti quelli del Bunch. Diventano privati tuoi (poi puoi condividerli uno per uno). Le loro versioni passate restano leggibili da chi le ha già.",
        ),
        traduci("Rendi privati"),
        false,
        "lock_person",
    );
    if (!si) return;
    await app.conGesto(async () => {
        try {
            const esito = await comando<{ resi: number }>("rendi_privati");
            app.avviso(plurale(esito.resi, "Fatto: {0} login reso privato.", "Fatto: {0} login resi privati."));
        } catch (errore) {
            app.avviso(traduci("Non riuscito: {0}", testoErrore(errore)), undefined, 10000);
        }
    });
}

// --- leaving with one's own logins ---

interface DatiUscita {
    etichetta: string;
    password: string;
}

function moduloUscita(b: BunchNoto, miei: number): Promise<DatiUscita | undefined> {
    const titolo = traduci("Uscire da «{0}»?", b.etichetta);
    const idNome = nuovoId("nome");
    const idPassword = nuovoId("password");
    const nome = crea("input", {
        id: idNome,
        class: "campo",
        value: traduci("I miei login"),
        maxlength: String(MASSIMO_NOME),
        autocomplete: "off",
        spellcheck: false,
    });
    const password = campoPassword(idPassword);
    password.campo.autofocus = true;
    const barra = barraRobustezza();
    const riga = crea("p", { class: "riga-stato", id: nuovoId("robustezza"), "aria-live": "polite" });
    const maiuscole = crea("p", { class: "riga-stato maiuscole", "aria-live": "polite" });
    avvisaMaiuscole(password.campo, maiuscole);
    password.campo.setAttribute("aria-describedby", riga.id);
    const esci = crea(
        "button",
        { type: "submit", class: "bottone pericolo", disabled: true },
        traduci("Esci e porta via i login"),
    );
    let forte = false;
    const aggiorna = (): void => {
        esci.disabled = !(forte && nome.value.trim() !== "");
    };
    seguiRobustezza(password.campo, barra, (f, testo) => {
        forte = f;
        // Before anything is typed: the same password as here will do.
        riga.textContent =
            password.campo.value === "" ? traduci("Può essere la stessa password che usi in questo Bunch.") : testo;
        aggiorna();
    });
    nome.addEventListener("input", aggiorna);
    const svuota = (): void => {
        password.campo.value = "";
    };
    return apriDialogo<DatiUscita>(
        (chiudi) =>
            crea(
                "form",
                {
                    class: "modulo schermo-utenti",
                    onsubmit: (e: Event) => {
                        e.preventDefault();
                        if (esci.disabled) return;
                        const dati = { etichetta: nome.value.trim(), password: password.campo.value };
                        svuota();
                        chiudi(dati);
                    },
                },
                testataDialogo(titolo, "logout", true),
                crea(
                    "p",
                    { class: "dialogo-corpo" },
                    miei === 1
                        ? traduci(
                              "Il login di cui sei il proprietario va in un Bunch nuovo, tutto tuo; poi esci da questo, dove viene cancellato. I login condivisi con te dagli altri restano a loro. L'uscita non si annulla: per rientrare serve un nuovo invito.",
                          )
                        : traduci(
                              "I {0} login di cui sei il proprietario vanno in un Bunch nuovo, tutto tuo; poi esci da questo, dove vengono cancellati. I login condivisi con te dagli altri restano a loro. L'uscita non si annulla: per rientrare serve un nuovo invito.",
                              miei,
                          ),
                ),
                crea("label", { class: "etichetta-campo", for: idNome }, traduci("Nome del Bunch nuovo")),
                nome,
                crea("label", { class: "etichetta-campo", for: idPassword }, traduci("Password del Bunch nuovo")),
                password.riga,
                barra,
                riga,
                maiuscole,
                piedeDialogo(
                    crea(
                        "button",
                        {
                            type: "button",
                            class: "bottone",
                            onclick: () => {
                                svuota();
                                chiudi();
                            },
                        },
                        traduci("Annulla"),
                    ),
                    esci,
                ),
            ),
        { etichetta: titolo, pieno: true },
    ).finally(svuota);
}

export async function esciDalBunch(app: Applicazione, b: BunchNoto): Promise<void> {
    let miei: number;
    try {
        miei = await comando<number>("login_miei");
    } catch (errore) {
        app.avviso(traduci("Non riuscito: {0}", testoErrore(errore)), undefined, 10000);
        return;
    }
    const dati = await moduloUscita(b, miei);
    if (dati === undefined) return;
    await bunchInCartella<{ portati: number; id: string; etichetta: string }>(app, {
        etichetta: dati.etichetta,
        password: dati.password,
        attesa: traduci("Esco da «{0}»…", b.etichetta),
        riga: traduci("Creo il Bunch nuovo con i tuoi login e lo verifico; solo dopo esco dal vecchio."),
        comando: "esci_dal_bunch",
        fallito: (errore) => traduci("Non riuscito: {0}", errore),
        fatto: (esito) =>
            app.avviso(
                traduci(
                    "Fatto: login portati nel Bunch nuovo «{1}», ora aperto: {0}. Il vecchio resta nell'elenco: puoi toglierlo.",
                    esito.portati,
                    esito.etichetta,
                ),
                undefined,
                12000,
            ),
    });
    dati.password = "";
}
