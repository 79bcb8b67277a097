// The XTest sink: types into the X server of DISPLAY (XWayland included).
#pragma once

#include "keyboard/input_sink.h"

// Opens XTest sinks; the first call sets up what every sink shares.
SinkOpener x11_sink_opener();
