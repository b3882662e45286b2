import assert from "node:assert/strict";
import { test } from "node:test";

import { DURATA_MS, Sospesi } from "../src/sospesi";

function banco(): Sospesi {
    let n = 0;
    return new Sospesi(() => `id${++n}`);
}

const login = { url: "https://esempio.it/accedi", utente: "anna", password: "s3gr3to" };
const nuovo = { tipo: "nuovo" as const, nome: "esempio.it" };

test("a login waits for tovrin's verdict, is shown without its password, and is taken once", () => {
    const s = banco();
    const id = s.metti(1, login, 0)!;
    assert.equal(s.daMostrare(1, 0), null, "nothing to ask before tovrin answered");
    assert.ok(s.proponi(1, id, nuovo, 10));
    const mostrata = s.daMostrare(1, 100);
    assert.deepEqual(mostrata, { id, proposta: nuovo, restaMs: DURATA_MS - 100 });
    assert.ok(!JSON.stringify(mostrata).includes(login.password));
    assert.equal(s.daMostrare(2, 100), null, "other tabs have nothing");
    assert.equal(s.prendi(1, "altro", 200), null, "another id takes nothing");
    assert.deepEqual(s.prendi(1, id, 200), { ...login, ...nuovo });
    assert.equal(s.prendi(1, id, 200), null);
    assert.equal(s.quante(), 0);
});

test("the same login reported twice is one; a different one replaces it", () => {
    const s = banco();
    const id = s.metti(1, login, 0)!;
    assert.equal(s.metti(1, { ...login }, 5), null);
    assert.equal(s.metti(2, login, 5), "id2", "another tab is another login");
    const id3 = s.metti(1, { ...login, password: "altra" }, 10)!;
    assert.notEqual(id3, id);
    // The first login's late verdict no longer applies.
    assert.ok(!s.proponi(1, id, nuovo, 20));
    assert.equal(s.daMostrare(1, 20), null);
    assert.ok(s.proponi(1, id3, { tipo: "aggiorna", nome: "Posta" }, 20));
    assert.equal(s.prendi(1, id3, 30)?.password, "altra");
});

test("nothing is held past two minutes", () => {
    const s = banco();
    const id = s.metti(1, login, 0)!;
    s.proponi(1, id, nuovo, 1);
    assert.notEqual(s.daMostrare(1, DURATA_MS - 1), null);
    assert.equal(s.prendi(1, id, DURATA_MS), null);
    assert.equal(s.quante(), 0);
    // Once gone, the same login counts as new again.
    assert.equal(s.metti(1, login, DURATA_MS), "id2");
    assert.ok(!s.proponi(1, "id2", nuovo, 2 * DURATA_MS));
});

test("dismissing drops the login, only the one named", () => {
    const s = banco();
    const id = s.metti(1, login, 0)!;
    s.scarta(1, "altro");
    assert.equal(s.quante(), 1);
    s.scarta(1, id);
    assert.equal(s.quante(), 0);
    s.metti(1, login, 0);
    s.scarta(1);
    assert.equal(s.quante(), 0);
});
