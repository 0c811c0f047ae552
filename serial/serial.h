// The serial link: the communications control over a real serial port or a
// networked one (raw TCP or RFC 2217), the assembly of received text into
// takes, the port's opening, closing and poll, and a simulated sensor on a
// pseudo-terminal.
// Uses QtCore, Qt Network, Qt SerialPort, the decoder and the conversions; no
// widgets.
#pragma once

#include "burst.h"
#include "commcontrol.h"
#include "dispatch.h"
#include "netport.h"
#include "portlink.h"
#include "rfc2217.h"
#include "portlist.h"
#include "portlock.h"
#include "simsensor.h"
