// The layout of a sortable table (its visible columns in order and its sort keys) and the
// sorting itself: what the table component changes on a click, without the DOM.

export interface ChiaveOrdine {
    k: string;
    // Descending.
    giu: boolean;
}

export interface Disposizione {
    colonne: string[];
    ordine: ChiaveOrdine[];
}

export type ValoreOrdine = string | number | null | undefined;

// The stored layout, as the settings hold it (an object, or its JSON text). Unknown columns are
// dropped; with no known column left, or anything unreadable, the defaults.
export function leggiDisposizione(
    salvata: unknown,
    note: readonly string[],
    predefinite: Disposizione,
): Disposizione {
    const copia = (): Disposizione => ({
        colonne: [...predefinite.colonne],
        ordine: predefinite.ordine.map((o) => ({ ...o })),
    });
    let dato = salvata;
    if (typeof dato === "string") {
        try {
            dato = JSON.parse(dato) as unknown;
        } catch {
            return copia();
        }
    }
    if (typeof dato !== "object" || dato === null) return copia();
    const { colonne, ordine } = dato as { colonne?: unknown; ordine?: unknown };
    if (!Array.isArray(colonne)) return copia();
    const conosciute = new Set(note);
    const visibili = [...new Set(colonne.filter((k): k is string => typeof k === "string" && conosciute.has(k)))];
    if (visibili.length === 0) return copia();
    const chiavi = Array.isArray(ordine)
        ? ordine.filter(
              (o): o is ChiaveOrdine =>
                  typeof o === "object" &&
                  o !== null &&
                  typeof (o as ChiaveOrdine).k === "string" &&
                  conosciute.has((o as ChiaveOrdine).k),
          )
        : [];
    const viste = new Set<string>();
    return {
        colonne: visibili,
        ordine: chiavi
            .filter((o) => !viste.has(o.k) && viste.add(o.k))
            .map((o) => ({ k: o.k, giu: o.giu === true })),
    };
}

// A click on a header sorts by that column alone: ascending, then descending, then unsorted.
// With Shift it edits the secondary keys instead: added ascending, turned descending, removed.
export function cliccaIntestazione(ordine: readonly ChiaveOrdine[], k: string, maiuscolo: boolean): ChiaveOrdine[] {
    if (!maiuscolo) {
        const primo = ordine[0];
        if (primo?.k !== k) return [{ k, giu: false }];
        return primo.giu ? [] : [{ k, giu: true }];
    }
    const qui = ordine.findIndex((o) => o.k === k);
    if (qui < 0) return [...ordine, { k, giu: false }];
    if (!ordine[qui]!.giu) return ordine.map((o, i) => (i === qui ? { k, giu: true } : o));
    return ordine.filter((_, i) => i !== qui);
}

// A column moved to another's place (the others keep their order).
export function spostaColonna(colonne: readonly string[], k: string, dove: number): string[] {
    const senza = colonne.filter((c) => c !== k);
    if (senza.length === colonne.length) return [...colonne];
    const indice = Math.max(0, Math.min(dove, senza.length));
    return [...senza.slice(0, indice), k, ...senza.slice(indice)];
}

const collazione = new Intl.Collator("it", { sensitivity: "base", numeric: true });

function vuoto(v: ValoreOrdine): boolean {
    return v === null || v === undefined || (typeof v === "string" && v.trim() === "");
}

// Key after key; an empty value goes last whatever the direction, full ties keep the order
// the rows came in.
export function ordinaRighe<R>(
    righe: readonly R[],
    ordine: readonly ChiaveOrdine[],
    valoreDi: (riga: R, k: string) => ValoreOrdine,
): R[] {
    if (ordine.length === 0) return [...righe];
    const chiavi = righe.map((riga, indice) => ({ riga, indice, valori: ordine.map((o) => valoreDi(riga, o.k)) }));
    chiavi.sort((a, b) => {
        for (let i = 0; i < ordine.length; i++) {
            const x = a.valori[i];
            const y = b.valori[i];
            const vx = vuoto(x);
            const vy = vuoto(y);
            if (vx || vy) {
                if (vx !== vy) return vx ? 1 : -1;
                continue;
            }
            const d =
                typeof x === "number" && typeof y === "number"
                    ? x - y
                    : collazione.compare(String(x), String(y));
            if (d !== 0) return ordine[i]!.giu ? -d : d;
        }
        return a.indice - b.indice;
    });
    return chiavi.map((c) => c.riga);
}
