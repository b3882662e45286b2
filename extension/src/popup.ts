// The toolbar popup: tovrin's state, pairing, and the logins proposed for the current tab.

import { api } from "./api";
import { CAMBIATO, type DalPopup, type EsitoPopup, type Situazione } from "./interni";
import { scegliLingua, traduci } from "./lingua";
import type { Voce } from "./protocollo";

scegliLingua();

const radice = document.getElementById("radice")!;
let scheda: { id: number; url: string } | null = null;

function el<K extends keyof HTMLElementTagNameMap>(
    nome: K,
    attributi: Record<string, string> = {},
    ...figli: Array<Node | string>
): HTMLElementTagNameMap[K] {
    const e = document.createElement(nome);
    for (const [k, v] of Object.entries(attributi)) e.setAttribute(k, v);
    e.append(...figli);
    return e;
}

function chiedi<T>(messaggio: DalPopup): Promise<T> {
    return api().runtime.sendMessage(messaggio) as Promise<T>;
}

const interrotto = (): string => traduci("Il collegamento con tovrin si è interrotto: riprova.");

// A fill or a 2FA code: a background that cannot be reached is one more failure to show.
function esegui(messaggio: DalPopup): Promise<EsitoPopup> {
    const fallito: EsitoPopup = { ok: false, errore: interrotto() };
    return chiedi<EsitoPopup | undefined>(messaggio).then(
        (r) => r ?? fallito,
        () => fallito,
    );
}

function intestazione(punto: "spento" | "attesa" | "acceso", stato: string): HTMLElement {
    return el(
        "header",
        {},
        el("h1", {}, "tovrin"),
        el("p", { class: "stato" }, el("span", { class: `punto ${punto}`, "aria-hidden": "true" }), stato),
    );
}

function avviso(testo: string, buono: boolean): HTMLElement {
    return el("p", { class: buono ? "avviso buono" : "avviso", role: buono ? "status" : "alert" }, testo);
}

function spiegazione(testo: string): HTMLElement {
    return el("p", { class: "spiega" }, testo);
}

// The four digits big, inside the sentence that asks to compare them.
function attesaAbbinamento(codice: string): HTMLElement[] {
    const [prima = "", dopo = ""] = traduci("Controlla che tovrin mostri lo stesso codice: {0}").split("{0}");
    const cifre = el("span", { class: "codice-grande", "aria-label": codice.split("").join(" ") }, codice);
    return [
        el("p", { class: "confronto", "aria-live": "polite" }, prima, cifre, dopo),
        spiegazione(traduci("Conferma in tovrin entro 2 minuti.")),
    ];
}

// "123456" as "123 456", as authenticator apps show it.
function aGruppi(codice: string): string {
    if (!/^\d{6,8}$/.test(codice)) return codice;
    const meta = Math.ceil(codice.length / 2);
    return `${codice.slice(0, meta)} ${codice.slice(meta)}`;
}

function riga(voce: Voce, url: string): HTMLElement {
    const esito = el("p", { class: "esito", role: "status" });
    const riempi = el(
        "button",
        { type: "button", class: "primario", "aria-label": traduci("Riempi la pagina con «{0}»", voce.nome) },
        traduci("Riempi"),
    );
    riempi.addEventListener("click", async () => {
        if (scheda === null) return;
        riempi.disabled = true;
        esito.className = "esito";
        esito.textContent = "";
        const r = await esegui({ tipo: "riempi", scheda: scheda.id, url, rec: voce.rec });
        riempi.disabled = false;
        if (r.ok) window.close();
        else {
            esito.classList.add("errore");
            esito.textContent = r.errore;
        }
    });
    const azioni = el("div", { class: "azioni" });
    if (voce.totp) {
        const codice = el("output", { class: "codice2fa", hidden: "" });
        const mostra = el(
            "button",
            { type: "button", "aria-label": traduci("Mostra e copia il codice 2FA di «{0}»", voce.nome) },
            traduci("Codice 2FA"),
        );
        mostra.addEventListener("click", async () => {
            mostra.disabled = true;
            const r = await esegui({ tipo: "codice2fa", url, rec: voce.rec });
            mostra.disabled = false;
            esito.className = "esito";
            if (!r.ok || r.codice === undefined) {
                esito.classList.add("errore");
                esito.textContent = r.ok ? "" : r.errore;
                return;
            }
            codice.textContent = aGruppi(r.codice);
            codice.hidden = false;
            try {
                await navigator.clipboard.writeText(r.codice);
                esito.textContent = traduci("Codice 2FA copiato.");
            } catch {
                esito.textContent = traduci("Non ho potuto copiarlo: selezionalo e copialo a mano.");
            }
        });
        azioni.append(codice, mostra);
    }
    azioni.append(riempi);
    const utente = voce.utente || traduci("(senza nome utente)");
    return el(
        "li",
        {},
        el(
            "div",
            { class: "voce" },
            el(
                "div",
                { class: "testi" },
                el("span", { class: "nome" }, voce.nome),
                el("span", { class: "utente" }, utente),
            ),
            azioni,
        ),
        esito,
    );
}

function disegna(s: Situazione): void {
    const parti: HTMLElement[] = [];
    const collega = (): HTMLElement => {
        const b = el("button", { type: "button", class: "primario largo" }, traduci("Collega a tovrin"));
        b.addEventListener("click", async () => {
            b.disabled = true;
            await chiedi<unknown>({ tipo: "collega" }).catch(() => undefined);
            await carica();
        });
        return b;
    };

    if (s.codice !== null) {
        parti.push(intestazione("attesa", traduci("Collegamento in corso")), ...attesaAbbinamento(s.codice));
    } else if (s.stato === "assente" || s.stato === "chiusa") {
        if (s.stato === "assente") {
            parti.push(intestazione("spento", traduci("tovrin non è installato")));
            parti.push(
                spiegazione(traduci("Non trovo tovrin su questo computer: installalo, poi riavvia il browser.")),
            );
        } else {
            parti.push(intestazione("spento", traduci("tovrin non è aperto")));
            parti.push(spiegazione(traduci("Avvia tovrin su questo computer, poi riapri questo riquadro.")));
        }
    } else if (s.stato === "non-abbinato") {
        parti.push(intestazione("spento", traduci("Non collegato")));
        parti.push(
            spiegazione(traduci("Collega questo browser a tovrin una volta: tovrin ti chiederà di confermare.")),
        );
        parti.push(collega());
    } else if (s.stato === "bloccato") {
        parti.push(intestazione("attesa", traduci("Nessun Bunch aperto")));
        parti.push(spiegazione(traduci("Apri il tuo Bunch in tovrin per usare qui i tuoi login.")));
    } else if (s.stato === "aperto") {
        parti.push(intestazione("acceso", traduci("Bunch «{0}» aperto", s.bunch)));
        if (!s.paginaWeb)
            parti.push(spiegazione(traduci("Questa non è una pagina web: qui non c'è niente da riempire.")));
        else if (s.voci.length === 0) parti.push(spiegazione(traduci("Nessun login di tovrin per questa pagina.")));
        else {
            const elenco = el("ul", { class: "voci", "aria-label": traduci("Login proposti per questa pagina") });
            const url = scheda?.url ?? "";
            for (const v of s.voci) elenco.append(riga(v, url));
            parti.push(elenco);
        }
    } else {
        parti.push(intestazione("spento", traduci("tovrin non risponde")));
    }
    if (s.avviso !== null) parti.splice(1, 0, avviso(s.avviso, s.avvisoBuono));
    if (s.stato === "errore" && s.codice === null) {
        const riprova = el("button", { type: "button", class: "largo" }, traduci("Riprova"));
        riprova.addEventListener("click", () => void carica());
        parti.push(riprova);
    }
    radice.replaceChildren(...parti);
    radice.removeAttribute("aria-busy");
    radice.querySelector<HTMLButtonElement>("button")?.focus();
}

async function carica(): Promise<void> {
    radice.setAttribute("aria-busy", "true");
    if (radice.childElementCount === 0) radice.append(intestazione("attesa", traduci("Chiedo a tovrin…")));
    try {
        disegna(await chiedi<Situazione>({ tipo: "situazione", url: scheda?.url ?? "" }));
    } catch {
        disegna({
            stato: "errore",
            bunch: "",
            voci: [],
            paginaWeb: false,
            codice: null,
            avviso: interrotto(),
            avvisoBuono: false,
        });
    }
}

api().runtime.onMessage.addListener((m) => {
    if (typeof m === "object" && m !== null && (m as { tipo?: unknown }).tipo === CAMBIATO) void carica();
    return undefined;
});

void (async () => {
    const [attiva] = await api().tabs.query({ active: true, currentWindow: true });
    if (attiva?.id !== undefined) scheda = { id: attiva.id, url: attiva.url ?? "" };
    await carica();
})();
