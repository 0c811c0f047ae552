// The program's window: Form1 with its controls and handlers, its menus, the
// history window, and the start of the program with a window.
// Uses the start-up library (options, outputs, termination), the reading
// session, the history, the serial link's port list and simulated sensor,
// the icon, Qt Widgets, Qt Charts and Qt Concurrent; xcb where the build
// found it, for the window manager's frame.
#pragma once

#include "form1.h"
#include "framemargins.h"
#include "historywindow.h"
#include "httpoutput.h"
#include "portmenus.h"
#include "records.h"
#include "windowstart.h"
