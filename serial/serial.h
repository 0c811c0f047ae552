// The serial link: the port address read from what the user typed, the
// communications control over a real serial port or a networked one (raw
// TCP or RFC 2217), its errors as facts and the one place they become
// sentences, the assembly of received text into takes, the port's opening,
// closing and poll, and a simulated sensor on a pseudo-terminal.
// Uses the conversions (for port numbers), QtCore, Qt Network and Qt
// SerialPort (on Windows, the Win32 communications API instead); libutil on
// Unix for the simulated sensor's pseudo-terminals; no widgets.
#pragma once

#include "burst.h"
#include "commcontrol.h"
#include "dispatch.h"
#include "netport.h"
#include "portaddress.h"
#include "portlink.h"
#include "rfc2217.h"
#include "portlist.h"
#include "portlock.h"
#include "serialerror.h"
#include "serialport.h"
#include "simsensor.h"
