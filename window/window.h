// The program's window and start: Form1 with its controls and handlers, the
// console mode, the command line and the icon.
// Uses Qt Widgets and the reading session below it.
#pragma once

#include "app.h"
#include "console.h"
#include "form1.h"
#include "icon.h"
#include "options.h"
#include "portmenus.h"
#include "termination.h"
