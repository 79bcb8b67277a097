// Placeholder until the XTest sink lands: opening reports that typing is missing.
#include "keyboard/input_sink.h"

SinkOpener system_sink_opener() {
    return []() -> Result<std::unique_ptr<InputSink>, std::string> {
        return fail(std::string("typing is not available in this build"));
    };
}
