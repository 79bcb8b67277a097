// The XTest sink: types into the X server of DISPLAY (XWayland included).
#pragma once

#include "keyboard/input_sink.h"
#include "keyboard/route.h"

// The XTest sink, which also tells where the X server's focus is (for route()).
class XTestSink : public InputSink {
  public:
    virtual XFocus focus() = 0;
};

using XTestOpener =
    std::function<Result<std::unique_ptr<XTestSink>, std::string>(std::stop_token stop)>;
// Opens XTest sinks; the first call sets up what every sink shares.
XTestOpener x11_sink_opener();
