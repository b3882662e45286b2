// Routes live in the location hash: "#/cassaforti", "#/login", "#/login/nuovo",
// "#/login/<rec>", "#/login/<rec>/modifica", "#/login/<rec>/versione/<op>", "#/aiuto[/anchor]",
// "#/impostazioni". Anything else is the Bunch panel.

export type Vista = "cassaforti" | "login" | "aiuto" | "impostazioni";

export interface Rotta {
    vista: Vista;
    rec?: string;
    modo?: "nuovo" | "modifica" | "versione";
    op?: string;
    ancora?: string;
}

function decodifica(parte: string): string {
    try {
        return decodeURIComponent(parte);
    } catch {
        return parte;
    }
}

export function leggiRotta(hash: string): Rotta {
    const parti = hash.replace(/^#\/?/, "").split("/").map(decodifica);
    const [prima, seconda, terza, quarta] = parti;
    switch (prima) {
        case "login":
            if (seconda === undefined || seconda === "") return { vista: "login" };
            if (seconda === "nuovo" && parti.length === 2) return { vista: "login", modo: "nuovo" };
            if (terza === "modifica") return { vista: "login", rec: seconda, modo: "modifica" };
            if (terza === "versione" && quarta !== undefined && quarta !== "")
                return { vista: "login", rec: seconda, modo: "versione", op: quarta };
            return { vista: "login", rec: seconda };
        case "aiuto":
            return seconda === undefined || seconda === ""
                ? { vista: "aiuto" }
                : { vista: "aiuto", ancora: seconda };
        case "impostazioni":
            return { vista: "impostazioni" };
        default:
            return { vista: "cassaforti" };
    }
}

export function hashDi(r: Rotta): string {
    switch (r.vista) {
        case "login": {
            if (r.modo === "nuovo") return "#/login/nuovo";
            if (r.rec === undefined) return "#/login";
            const rec = `#/login/${encodeURIComponent(r.rec)}`;
            if (r.modo === "modifica") return `${rec}/modifica`;
            if (r.modo === "versione" && r.op !== undefined)
                return `${rec}/versione/${encodeURIComponent(r.op)}`;
            return rec;
        }
        case "aiuto":
            return r.ancora === undefined ? "#/aiuto" : `#/aiuto/${encodeURIComponent(r.ancora)}`;
        case "impostazioni":
            return "#/impostazioni";
        default:
            return "#/cassaforti";
    }
}
