// The serial link: the communications control over a real serial port, the
// assembly of received text into takes, the port's opening, closing and poll,
// and a simulated sensor on a pseudo-terminal.
// Uses QtCore, Qt SerialPort, the decoder and the conversions; no widgets.
#pragma once

#include "burst.h"
#include "commcontrol.h"
#include "dispatch.h"
#include "portlink.h"
#include "portlist.h"
#include "portlock.h"
#include "simsensor.h"
