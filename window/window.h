// The program's window: Form1 with its controls and handlers, its menus, the
// history window, desktop notifications of changes of state, and the start
// of the program with a window.
// Uses the start-up library (options, outputs, termination), the reading and
// its session, the history, the serial link's port list and simulated sensor,
// the icon, Qt Widgets, Qt Charts, Qt Concurrent and Qt D-Bus (the desktop's
// notification service; neither on Windows, which has no history window and
// no notifications); xcb where the build found it, for the window manager's
// frame.
#pragma once

#include "form1.h"
#include "framemargins.h"
#ifndef Q_OS_WIN
#include "desktopnotifications.h"
#include "historywindow.h"
#endif
#include "httpoutput.h"
#include "portmenus.h"
#include "records.h"
#include "windowstart.h"
