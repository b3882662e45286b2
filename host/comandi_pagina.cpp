/*
 * Assembles the whole command table of the window's page into one vector. The exit guard's rows
 * come first, then every other group is appended in the order listed: host groups, the
 * application's groups over ServiziApplicazione, the browser answers and the bridge commands.
 * Every group is built on each call, so the returned rows hold references to the objects passed
 * in, and those objects must outlive the registry that receives them.
 */
#include "host/comandi_pagina.h"

#include "app/comandi/comandi_controllo.h"
#include "app/comandi/comandi_custode.h"
#include "app/comandi/comandi_drive.h"
#include "app/comandi/comandi_editor.h"
#include "app/comandi/comandi_famiglia.h"
#include "app/comandi/comandi_importazione.h"
#include "app/comandi/comandi_login.h"
#include "app/comandi/comandi_luoghi.h"
#include "app/comandi/comandi_password.h"
#include "app/comandi/comandi_recupero.h"
#include "app/comandi/comandi_repliche.h"
#include "app/comandi/comandi_scheda.h"
#include "app/comandi/comandi_utenti.h"
#include "host/comandi_minori.h"
#include "host/ponte_browser/comandi_ponte.h"

namespace tovrin {

std::vector<Comando> comandiPagina(GuardiaUscita& guardia, Dialoghi& dialoghi,
                                   const Browser& browser, Appunti& appunti,
                                   ServiziApplicazione& servizi, RisposteBrowser& risposte) {
    std::vector<Comando> comandi = guardia.comandi();
    // The elements of an initializer list are const, so each group is copied into parte. Only then
    // can its Comando rows be moved instead of copied a second time.
    for (std::vector<Comando> parte :
         {comandiMinori(),           dialoghi.comandi(),
          comandiIndirizzi(browser), appunti.comandi(),
          servizi.comandi(),         comandiLuoghi(servizi),
          comandiRepliche(servizi),  comandiFamiglia(servizi),
          comandiLogin(servizi),     comandiScheda(servizi),
          comandiEditor(servizi),    comandiControllo(servizi),
          comandiUtenti(servizi),    comandiImportazione(servizi),
          comandiRecupero(servizi),  comandiPassword(servizi),
          comandiCustode(servizi),   comandiDrive(servizi),
          risposte.comandi(),        comandiPonte(browserNoti(), percorsoProgramma())})
        for (Comando& c : parte)
            comandi.push_back(std::move(c));
    // Duplicate names are not checked here; whatever the registry does with them happens when this
    // vector is added.
    return comandi;
}

}  // namespace tovrin
