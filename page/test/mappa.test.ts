import assert from "node:assert/strict";
import { test } from "node:test";

import { disponi, taglia, type ModelloMappa, type ReplicaMappa } from "../src/views/mappa_geometria";

function replica(chiave: string, gruppo: string): ReplicaMappa {
    return {
        chiave,
        nome: chiave,
        descrizione: chiave,
        gruppo,
        tipo: "disco",
        stato: "ok",
        qui: true,
        inUso: false,
        preferita: false,
        ponte: false,
        occasionale: false,
        dispositivi: 1,
        idRegistro: chiave,
        ultimaVista: null,
    };
}

test("the map's geometry: group headings, rows 52 apart, devices centred", () => {
    const m: ModelloMappa = {
        dispositivi: [
            { id: "a", nome: "A", qui: true, genere: "computer", ultimaVista: null, giorni: 0 },
        ],
        repliche: [replica("d1", "drive"), replica("k1", "disco"), replica("k2", "disco")],
        archi: [],
        completa: false,
        riassunto: { dispositivi: 1, repliche: 3, ponti: 0, luoghi: 2, daAllineare: 0, isolate: 0 },
    };
    const p = disponi(m);
    // 8 margin, 26 heading, a row; 6 between groups, 26 heading, two rows.
    assert.equal(p.repliche.get("d1"), 8 + 26);
    assert.equal(p.repliche.get("k1"), 8 + 26 + 52 + 6 + 26);
    assert.equal(p.repliche.get("k2"), 8 + 26 + 52 + 6 + 26 + 52);
    assert.deepEqual(p.gruppi, [
        { gruppo: "drive", y: 8 },
        { gruppo: "disco", y: 8 + 26 + 52 + 6 },
    ]);
    assert.equal(p.altezza, 26 + 52 + 6 + 26 + 52 + 52 + 8);
    assert.equal(p.dispositivi.get("a"), (p.altezza - 52) / 2);
});

test("cutting a text keeps n−1 characters and an ellipsis", () => {
    assert.equal(taglia("Portatile di Ada", 15), "Portatile di A…");
    assert.equal(taglia("Breve", 15), "Breve");
    assert.equal(taglia("🙂🙂🙂🙂", 3), "🙂🙂…");
});
