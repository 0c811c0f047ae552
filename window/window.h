// The program's window and start: Form1 with its controls and handlers, the
// console mode, the command line, the icon, and where the outputs (HTTP)
// meet the window and the console.
// Uses Qt Widgets, the reading session and the outputs below it.
#pragma once

#include "app.h"
#include "console.h"
#include "form1.h"
#include "httpoutput.h"
#include "icon.h"
#include "options.h"
#include "portmenus.h"
#include "termination.h"
