// The replica map's model as the native side sends it, and where its nodes go: pure, so it
// can be tested without a page.

export interface DispositivoMappa {
    id: string;
    nome: string;
    qui: boolean;
    genere: "computer" | "telefono" | "browser";
    ultimaVista: string | null;
    giorni: number | null;
}

export interface ReplicaMappa {
    chiave: string;
    nome: string;
    descrizione: string;
    gruppo: string;
    tipo: string;
    stato: "ok" | "attesa" | "mai" | "dissociata" | "morta" | "lapide" | "altrove";
    qui: boolean;
    inUso: boolean;
    preferita: boolean;
    ponte: boolean;
    occasionale: boolean;
    dispositivi: number;
    idRegistro: string | null;
    ultimaVista: string | null;
    via?: Array<{ ponte: string; dispositivo: string }>;
    percorso?: Array<{ dispositivo: string; replica: string }>;
    isolata?: boolean;
}

export interface ArcoMappa {
    dispositivo: string;
    replica: string;
    quando: string | null;
    freschezza: "mai" | "recente" | "vecchia" | "antica";
}

export interface ModelloMappa {
    dispositivi: DispositivoMappa[];
    repliche: ReplicaMappa[];
    archi: ArcoMappa[];
    completa: boolean;
    riassunto: {
        dispositivi: number;
        repliche: number;
        ponti: number;
        luoghi: number;
        daAllineare: number;
        isolate: number;
    };
}

export const LARGHEZZA = 520;
export const X_REPLICHE = 250;
export const L_REPLICHE = 270;
export const L_DISPOSITIVI = 168;
export const ALTEZZA_NODO = 44;
export const PASSO = 52;
export const MARGINE = 8;
export const TITOLO_GRUPPO = 26;
export const TRA_GRUPPI = 6;

// The first n−1 characters and "…" when the text is longer than n.
export function taglia(testo: string, n: number): string {
    const caratteri = Array.from(testo);
    return caratteri.length <= n ? testo : `${caratteri.slice(0, n - 1).join("")}…`;
}

export interface Posizioni {
    altezza: number;
    dispositivi: Map<string, number>; // top of each node
    repliche: Map<string, number>;
    gruppi: Array<{ gruppo: string; y: number }>;
}

// Where every node goes, in the 520-unit-wide space.
export function disponi(m: ModelloMappa): Posizioni {
    const repliche = new Map<string, number>();
    const gruppi: Array<{ gruppo: string; y: number }> = [];
    let y = MARGINE;
    let gruppo: string | null = null;
    for (const r of m.repliche) {
        if (r.gruppo !== gruppo) {
            if (gruppo !== null) y += TRA_GRUPPI;
            gruppi.push({ gruppo: r.gruppo, y });
            y += TITOLO_GRUPPO;
            gruppo = r.gruppo;
        }
        repliche.set(r.chiave, y);
        y += PASSO;
    }
    const colonnaRepliche = y - MARGINE;
    const colonnaDispositivi = m.dispositivi.length * PASSO;
    const altezza = Math.max(colonnaRepliche, colonnaDispositivi + 16) + MARGINE;
    const dispositivi = new Map<string, number>();
    let yd = (altezza - colonnaDispositivi) / 2;
    for (const d of m.dispositivi) {
        dispositivi.set(d.id, yd);
        yd += PASSO;
    }
    return { altezza, dispositivi, repliche, gruppi };
}

