// The steps of a batch's plan (key_plan.h) carried out in order: bindings
// written with the round trips they need (target_ack.h), confirms, presses.
// Each step's outcome is a value: on to the next, or the end of the batch and
// why.
#pragma once

#include <X11/Xlib.h>

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "keyboard/input_sink.h"
#include "keyboard/xtest/display_errors.h"
#include "keyboard/xtest/focus_reader.h"
#include "keyboard/xtest/key_plan.h"
#include "keyboard/xtest/key_presser.h"
#include "keyboard/xtest/target_ack.h"

namespace x11 {

// Why a batch ended short, and the refusal the router may show for it.
struct StepEnd {
    std::string cause;
    std::optional<Refusal> refusal = std::nullopt;
};

// How the steps went.
struct StepsRun {
    std::size_t typed = 0;       // keystrokes pressed
    std::size_t checked = 0;     // of them, those the server was last seen to take
    int rounds = 0;              // bindings written
    std::optional<StepEnd> end;  // where a step ended the batch
};

// The server's word on the requests sent so far (XSync first): an error in
// one that binds or types fails the batch, in the server's words. Others are
// a window that went away while it was asked about.
std::optional<std::string> refused_request(Display* d, const TypingRequests& typing);

class StepRunner {
  public:
    StepRunner(Display* d, TypingRequests typing, TargetAck& target, FocusReader& focus,
               KeyPresser& presser)
        : display_(d), typing_(typing), target_(target), focus_(focus), presser_(presser) {}

    StepsRun run(const std::vector<Step>& steps);

  private:
    std::optional<StepEnd> bind(const Step& step, StepsRun& run);

    Display* display_;
    TypingRequests typing_;
    TargetAck& target_;
    FocusReader& focus_;
    KeyPresser& presser_;
};

}  // namespace x11
