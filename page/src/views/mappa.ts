// The replica map of a Bunch, drawn from the native model: devices on the left, replicas on
// the right grouped by kind of place, a curve for every sighting. Pointing at a node lights it
// and what it touches; a replica reached through bridges lights its whole path.

import { comando } from "../host";
import { plurale, traduci } from "../messaggi";
import { testoErrore, type Applicazione } from "../shell/applicazione";
import { crea } from "../shell/crea";
import { apriDialogo, piedeDialogo, testataDialogo } from "../shell/dialoghi";
import { formattaDataOra } from "../shell/formati";
import { ICONE } from "../shell/icone-tabella";
import {
    ALTEZZA_NODO,
    L_DISPOSITIVI,
    L_REPLICHE,
    LARGHEZZA,
    X_REPLICHE,
    disponi,
    taglia,
    type DispositivoMappa,
    type ModelloMappa,
    type ReplicaMappa,
} from "./mappa_geometria";

const SVG = "http://www.w3.org/2000/svg";

function titoloGruppo(g: string): string {
    switch (g) {
        case "drive":
            return traduci("Google Drive online");
        case "sincronizzata":
            return traduci("Cartelle sincronizzate");
        case "rimovibile":
            return traduci("Chiavette e dischi rimovibili");
        case "browser":
            return traduci("Browser e memoria dell'app");
        default:
            return traduci("Dischi");
    }
}

function parolaStato(r: ReplicaMappa): string {
    switch (r.stato) {
        case "ok":
            return traduci("Allineata");
        case "attesa":
            return traduci("Da allineare");
        case "mai":
            return traduci("Mai allineata");
        case "dissociata":
            return traduci("Dissociata");
        case "morta":
            return traduci("Dichiarata morta");
        case "lapide":
            return traduci("Lapide: Bunch cancellato altrove");
        default:
            return traduci("Non collegata qui");
    }
}

function elementoSvg(
    tag: string,
    attributi: Record<string, string | number>,
    ...figli: Array<Node | null>
): SVGElement {
    const e = document.createElementNS(SVG, tag);
    for (const [k, v] of Object.entries(attributi)) e.setAttribute(k, String(v));
    for (const f of figli) if (f !== null) e.append(f);
    return e;
}

function titolo(testo: string): SVGElement {
    const t = document.createElementNS(SVG, "title");
    t.textContent = testo;
    return t;
}

function icona(nome: string, x: number, y: number): SVGElement {
    return elementoSvg(
        "svg",
        { x, y, width: 20, height: 20, viewBox: "0 -960 960 960", class: "mappa-icona", "aria-hidden": "true" },
        elementoSvg("path", { d: ICONE[nome] ?? ICONE["help"] ?? "" }),
    );
}

function testo(contenuto: string, x: number, y: number, classe: string): SVGElement {
    const t = elementoSvg("text", { x, y, class: classe });
    t.textContent = contenuto;
    return t;
}

const ICONA_GENERE: Record<string, string> = { computer: "computer", telefono: "mobile", browser: "globe" };
const ICONA_GRUPPO: Record<string, string> = {
    drive: "cloud",
    sincronizzata: "folder",
    disco: "hard_drive",
    rimovibile: "usb",
    browser: "inventory_2",
};

function quandoDispositivo(d: DispositivoMappa): string {
    if (d.qui) return traduci("questo dispositivo");
    if (d.giorni === null) return traduci("mai vista");
    if (d.giorni === 0) return traduci("oggi");
    return plurale(d.giorni, "{0} giorno fa", "{0} giorni fa");
}

export function disegnaMappa(m: ModelloMappa, suReplica?: (idRegistro: string) => void): HTMLElement {
    const pos = disponi(m);
    const nomeDispositivo = new Map(m.dispositivi.map((d) => [d.id, d.nome]));
    const nomeReplica = new Map(m.repliche.map((r) => [r.chiave, r.nome]));
    const svg = elementoSvg("svg", {
        viewBox: `0 0 ${LARGHEZZA} ${pos.altezza}`,
        class: "mappa-figura",
        role: "img",
        "aria-label": `${traduci("Mappa delle repliche")}: ${traduci(
            "{0} dispositivi, {1} repliche in {2} luoghi, {3} ponti.",
            m.riassunto.dispositivi,
            m.riassunto.repliche,
            m.riassunto.luoghi,
            m.riassunto.ponti,
        )}`,
    });
    const centroD = (id: string): number => (pos.dispositivi.get(id) ?? 0) + ALTEZZA_NODO / 2;
    const centroR = (k: string): number => (pos.repliche.get(k) ?? 0) + ALTEZZA_NODO / 2;

    for (const g of pos.gruppi)
        svg.append(testo(titoloGruppo(g.gruppo).toUpperCase(), X_REPLICHE + 4, g.y + 17, "mappa-gruppo"));

    const archi: SVGElement[] = [];
    for (const a of m.archi) {
        if (!pos.repliche.has(a.replica) || !pos.dispositivi.has(a.dispositivo)) continue;
        const yd = centroD(a.dispositivo);
        const yr = centroR(a.replica);
        const qui = m.dispositivi.find((d) => d.id === a.dispositivo)?.qui === true;
        const e = elementoSvg(
            "path",
            {
                d: `M${L_DISPOSITIVI},${yd} C209,${yd} 209,${yr} ${X_REPLICHE},${yr}`,
                class: `mappa-arco ${a.freschezza}${qui ? " da-qui" : ""}`,
                "data-dispositivo": a.dispositivo,
                "data-replica": a.replica,
            },
            titolo(
                `${nomeDispositivo.get(a.dispositivo) ?? ""} → ${nomeReplica.get(a.replica) ?? ""}: ${
                    a.quando === null ? traduci("mai vista") : traduci("vista il {0}", formattaDataOra(a.quando))
                }`,
            ),
        );
        archi.push(e);
        svg.append(e);
    }

    const nodi = new Map<string, SVGElement>();
    for (const d of m.dispositivi) {
        const y = pos.dispositivi.get(d.id) ?? 0;
        const g = elementoSvg(
            "g",
            {
                class: `mappa-nodo dispositivo${d.qui ? " qui" : ""}${d.giorni !== null && d.giorni >= 14 ? " spento" : ""}`,
                tabindex: 0,
                "data-chiave": `d:${d.id}`,
            },
            titolo(d.qui ? `${d.nome} (${traduci("questo dispositivo")}) · ${traduci("ora")}` : `${d.nome} · ${quandoDispositivo(d)}`),
            elementoSvg("rect", { x: 0, y, width: L_DISPOSITIVI, height: ALTEZZA_NODO, rx: 10 }),
            icona(ICONA_GENERE[d.genere] ?? "computer", 10, y + 12),
            testo(taglia(d.nome, 15), 38, y + 19, "mappa-nome"),
            testo(quandoDispositivo(d), 38, y + 35, "mappa-dettaglio"),
        );
        nodi.set(`d:${d.id}`, g);
        svg.append(g);
    }
    for (const r of m.repliche) {
        const y = pos.repliche.get(r.chiave) ?? 0;
        const segni = (r.ponte ? 1 : 0) + (r.preferita ? 1 : 0);
        const seconda = [
            r.isolata === true
                ? traduci("Isolata: nessun ponte da qui")
                : r.via !== undefined && r.via.length > 0
                  ? traduci("via {0}", nomeReplica.get(r.via[0]!.ponte) ?? "")
                  : r.inUso
                    ? traduci("In uso")
                    : parolaStato(r),
            plurale(r.dispositivi, "{0} dispositivo", "{0} dispositivi"),
        ].join(" · ");
        const percorso =
            r.percorso !== undefined && r.via !== undefined
                ? [
                      traduci("questo dispositivo"),
                      ...r.via.flatMap((v) => [nomeReplica.get(v.ponte) ?? "", nomeDispositivo.get(v.dispositivo) ?? ""]),
                      r.nome,
                  ].join(" → ")
                : null;
        const suggerimento = [
            r.descrizione,
            parolaStato(r),
            percorso === null ? null : traduci("Percorso: {0}", percorso),
            r.isolata === true
                ? traduci(
                      "Isolata: nessuna replica ponte la collega a questo dispositivo; le modifiche fatte qui non le arrivano.",
                  )
                : null,
            plurale(r.dispositivi, "La vede {0} dispositivo", "La vedono {0} dispositivi"),
            r.ponte ? traduci("Replica ponte: la vedono più dispositivi") : null,
            r.preferita ? traduci("Preferita") : null,
            r.occasionale ? traduci("Rimovibile") : null,
            r.ultimaVista === null ? null : traduci("ultima volta {0}", formattaDataOra(r.ultimaVista)),
        ]
            .filter((t) => t !== null)
            .join("\n");
        const g = elementoSvg(
            "g",
            {
                class: `mappa-nodo replica stato-${r.stato}${r.qui ? " qui" : ""}${r.inUso ? " in-uso" : ""}`,
                tabindex: 0,
                "data-chiave": `r:${r.chiave}`,
            },
            titolo(suggerimento),
            elementoSvg("rect", { x: X_REPLICHE, y, width: L_REPLICHE, height: ALTEZZA_NODO, rx: 10 }),
            icona(ICONA_GRUPPO[r.gruppo] ?? "description", X_REPLICHE + 10, y + 12),
            testo(taglia(r.nome, segni === 2 ? 21 : segni === 1 ? 24 : 27), X_REPLICHE + 38, y + 19, "mappa-nome"),
            testo(taglia(seconda, 32), X_REPLICHE + 38, y + 35, "mappa-dettaglio"),
            r.ponte ? icona("hub", X_REPLICHE + L_REPLICHE - (r.preferita ? 50 : 28), y + 12) : null,
            r.preferita ? icona("star-fill", X_REPLICHE + L_REPLICHE - 28, y + 12) : null,
        );
        if (r.idRegistro !== null && suReplica !== undefined) {
            const id = r.idRegistro;
            g.setAttribute("role", "button");
            g.addEventListener("click", () => suReplica(id));
            g.addEventListener("keydown", (e) => {
                if (e.key === "Enter" || e.key === " ") {
                    e.preventDefault();
                    suReplica(id);
                }
            });
        }
        nodi.set(`r:${r.chiave}`, g);
        svg.append(g);
    }

    // Lighting: the node, its edges and their other ends; for a replica with a path, the path.
    const accendi = (chiave: string | null): void => {
        for (const n of nodi.values()) n.classList.remove("acceso");
        for (const a of archi) a.classList.remove("acceso");
        if (chiave === null) return;
        nodi.get(chiave)?.classList.add("acceso");
        const tocca = (a: SVGElement): boolean =>
            `d:${a.dataset["dispositivo"]}` === chiave || `r:${a.dataset["replica"]}` === chiave;
        for (const a of archi) {
            if (!tocca(a)) continue;
            a.classList.add("acceso");
            nodi.get(`d:${a.dataset["dispositivo"]}`)?.classList.add("acceso");
            nodi.get(`r:${a.dataset["replica"]}`)?.classList.add("acceso");
        }
        const r = chiave.startsWith("r:") ? m.repliche.find((x) => `r:${x.chiave}` === chiave) : undefined;
        for (const passo of r?.percorso ?? []) {
            nodi.get(`d:${passo.dispositivo}`)?.classList.add("acceso");
            nodi.get(`r:${passo.replica}`)?.classList.add("acceso");
            for (const a of archi)
                if (a.dataset["dispositivo"] === passo.dispositivo && a.dataset["replica"] === passo.replica)
                    a.classList.add("acceso");
        }
    };
    for (const [chiave, n] of nodi) {
        n.addEventListener("pointerenter", () => accendi(chiave));
        n.addEventListener("focus", () => accendi(chiave));
        n.addEventListener("pointerleave", () => accendi(null));
        n.addEventListener("blur", () => accendi(null));
    }

    const s = m.riassunto;
    const conti = [
        plurale(s.dispositivi, "{0} dispositivo", "{0} dispositivi"),
        plurale(s.repliche, "{0} replica", "{0} repliche"),
        plurale(s.luoghi, "{0} luogo", "{0} luoghi"),
        plurale(s.ponti, "{0} ponte", "{0} ponti"),
        s.daAllineare > 0 ? traduci("{0} da allineare", s.daAllineare) : null,
        s.isolate > 0 ? plurale(s.isolate, "{0} isolata", "{0} isolate") : null,
    ]
        .filter((t) => t !== null)
        .join(" · ");
    return crea(
        "figure",
        { class: "mappa" },
        svg,
        crea(
            "figcaption",
            null,
            crea("strong", null, traduci("Mappa delle repliche")),
            " ",
            conti,
            m.completa
                ? null
                : crea(
                      "p",
                      { class: "mappa-nota" },
                      traduci(
                          "Bunch chiuso: vedi solo questo dispositivo e le sue repliche. Aprilo per vedere anche gli altri dispositivi e le repliche che conoscono.",
                      ),
                  ),
            crea(
                "ul",
                { class: "mappa-legenda" },
                crea("li", { class: "recente" }, traduci("vista negli ultimi 7 giorni")),
                crea("li", { class: "vecchia" }, traduci("da 7 a 14 giorni")),
                crea("li", { class: "antica" }, traduci("oltre 14 giorni")),
                crea("li", { class: "ponte" }, traduci("ponte: la vedono più dispositivi")),
                crea("li", { class: "preferita" }, traduci("preferita")),
                m.completa
                    ? crea(
                          "li",
                          { class: "tocca" },
                          traduci("tocca una replica non collegata qui: si accende il percorso dei ponti"),
                      )
                    : null,
            ),
        ),
    );
}

// The dialog "Repliche di «{0}»": the map, larger. A local replica chosen in it closes the
// dialog and is passed on.
export async function apriMappa(
    app: Applicazione,
    bunch: { id: string; etichetta: string },
    suReplica?: (idRegistro: string) => void,
): Promise<void> {
    let modello: ModelloMappa;
    try {
        modello = await comando<ModelloMappa>("mappa_bunch", { id: bunch.id });
    } catch (errore) {
        app.avviso(traduci("Non riuscito: {0}", testoErrore(errore)));
        return;
    }
    const scelta = await apriDialogo<string>(
        (chiudi) => [
            testataDialogo(traduci("Repliche di «{0}»", bunch.etichetta), "hub"),
            disegnaMappa(modello, suReplica === undefined ? undefined : (id) => chiudi(id)),
            piedeDialogo(
                crea("button", { type: "button", class: "bottone primario", autofocus: true, onclick: () => chiudi() }, traduci("Chiudi")),
            ),
        ],
        { etichetta: traduci("Mappa delle repliche"), pieno: true },
    );
    if (scelta !== undefined && suReplica !== undefined) suReplica(scelta);
}
