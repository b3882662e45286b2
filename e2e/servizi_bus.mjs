// A D-Bus of a test's own, standing for both the session and the system bus: an unlocked
// gnome-keyring-daemon serves the Secret Service on it, and python3-dbusmock fakes polkit's
// authority, saying yes to our action. `ambiente` points a program at it; `ferma` ends it all.

import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";
import { mkdirSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";

const pausa = (ms) => new Promise((r) => setTimeout(r, ms));

export async function serviziSuBus() {
    const casa = mkdtempSync(join(tmpdir(), "tovrin-bus-"));
    const run = join(casa, "run");
    mkdirSync(run, { mode: 0o700 });
    const bus = spawn("dbus-daemon", ["--session", "--nofork", "--print-address=1"], {
        stdio: ["ignore", "pipe", "ignore"],
    });
    const indirizzo = await new Promise((risolvi) => {
        let letto = "";
        bus.stdout.on("data", (d) => {
            letto += d;
            if (letto.includes("\n")) risolvi(letto.trim());
        });
    });
    const ambiente = { ...process.env, HOME: casa, XDG_RUNTIME_DIR: run, DBUS_SESSION_BUS_ADDRESS: indirizzo };
    execFileSync("sh", ["-c", "printf prova | gnome-keyring-daemon --unlock --components=secrets >/dev/null"], {
        env: ambiente,
    });
    const polkit = spawn("/usr/bin/python3", ["-m", "dbusmock", "--system", "--template", "polkitd"], {
        env: { ...ambiente, DBUS_SYSTEM_BUS_ADDRESS: indirizzo },
        stdio: "ignore",
    });
    const invia = (...argomenti) =>
        execFileSync("dbus-send", [`--bus=${indirizzo}`, "--print-reply", ...argomenti], { encoding: "utf8" });
    const fine = Date.now() + 10000;
    while (!/boolean true/.test(invia("--dest=org.freedesktop.DBus", "/", "org.freedesktop.DBus.NameHasOwner", "string:org.freedesktop.PolicyKit1"))) {
        assert.ok(Date.now() < fine, "the fake polkit did not appear");
        await pausa(50);
    }
    invia(
        "--dest=org.freedesktop.PolicyKit1",
        "/org/freedesktop/PolicyKit1/Authority",
        "org.freedesktop.DBus.Mock.SetAllowed",
        "array:string:app.tovrin.sblocca",
    );
    return {
        ambiente: { DBUS_SESSION_BUS_ADDRESS: indirizzo, DBUS_SYSTEM_BUS_ADDRESS: indirizzo },
        ferma: () => {
            polkit.kill();
            bus.kill();
            rmSync(casa, { recursive: true, force: true });
        },
    };
}
