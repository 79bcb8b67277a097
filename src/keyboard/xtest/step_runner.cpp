#include "keyboard/xtest/step_runner.h"

#include <utility>

#include "keyboard/margins.h"

namespace x11 {

using margins::x11_sink::PRESSES_PER_CHECK;

std::optional<std::string> refused_request(Display* d, const TypingRequests& typing) {
    const std::vector<XError> errors = take_errors(d);
    const XError* e = first_typing_error(errors, typing);
    if (!e) return std::nullopt;
    return "the X server refused a request: " + describe(d, *e);
}

StepsRun StepRunner::run(const std::vector<Step>& steps) {
    StepsRun run;
    std::size_t presses = 0;
    bool bound_and_confirmed = false;
    for (const Step& step : steps) {
        // Stop and exit are looked at only every so many presses.
        const bool looks = step.op != Step::Op::press || ++presses % PRESSES_PER_CHECK == 0;
        if (looks && target_.stopping()) {
            run.end = StepEnd{STOPPED_CAUSE};
            break;
        }
        const bool after_binding = std::exchange(bound_and_confirmed, false);
        switch (step.op) {
            case Step::Op::bind:
                run.end = bind(step, run);
                bound_and_confirmed = !run.end;
                break;
            case Step::Op::confirm:
                // The plan's confirm after a binding went with it.
                if (!after_binding && !target_.confirm()) run.end = StepEnd{STOPPED_CAUSE};
                break;
            case Step::Op::press:
                if (presser_.press(step.place))
                    run.typed = step.index + 1;
                else
                    run.end = StepEnd{"XTest took no key event"};
                break;
        }
        if (run.end) break;
    }
    return run;
}

std::optional<StepEnd> StepRunner::bind(const Step& step, StepsRun& run) {
    // Rounds wait on the target: a locker or a menu may take the keyboard
    // meanwhile, and the rest of the code would go to it. A look costs
    // little beside a round.
    if (focus_.focus() == XFocus::grabbed)
        return StepEnd{"another program took the keyboard mid-code",
                       Refusal{Refusal::Why::keyboard_grabbed}};
    // Xlib reloads a changed map lazily, at the next key it looks up, and
    // forgets changes that arrive during that reload: the target first reads
    // every key event sent so far, so that no reload can be under way when
    // the change arrives.
    if (target_.events_since_confirm() && !target_.confirm()) return StepEnd{STOPPED_CAUSE};
    // The plan's confirm after a binding goes with it.
    const bool confirmed = target_.confirm(step.bindings);
    ++run.rounds;
    if (!confirmed) return StepEnd{STOPPED_CAUSE};
    // Keys pressed on a binding the server refused would type something
    // else, or nothing.
    XSync(display_, False);
    if (auto refused = refused_request(display_, typing_)) return StepEnd{std::move(*refused)};
    run.checked = run.typed;
    return std::nullopt;
}

}  // namespace x11
