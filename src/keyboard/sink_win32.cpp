// SendInput behind the input seam: the batch's records go to the system in one call.
#include <windows.h>

#include <vector>

#include "keyboard/input_sink.h"
#include "keyboard/send_input_records.h"

namespace {

class SendInputSink final : public InputSink {
  public:
    std::size_t send(std::span<const Keystroke> keystrokes) override {
        const std::vector<KeyRecord> records = encode_records(keystrokes);
        inputs_.assign(records.size(), INPUT{});
        for (std::size_t i = 0; i < records.size(); ++i) {
            INPUT& in = inputs_[i];
            in.type = INPUT_KEYBOARD;
            in.ki.wVk = records[i].vk;
            in.ki.wScan = records[i].scan;
            in.ki.dwFlags = records[i].flags;
            in.ki.time = records[i].time;
            in.ki.dwExtraInfo = records[i].extra_info;
        }
        // One call: the system inserts the whole code without anything in between.
        const UINT inserted =
            SendInput(static_cast<UINT>(inputs_.size()), inputs_.data(), sizeof(INPUT));
        return keystrokes_covered(keystrokes, inserted);
    }

  private:
    std::vector<INPUT> inputs_;
};

static_assert(sizeof(INPUT) == 40, "the system expects 40-byte INPUT records on 64-bit Windows");

}  // namespace

SinkOpener system_sink_opener() {
    // Holds no handle: opening always works. A code is one SendInput call, so
    // there is nothing between its keys to stop at.
    return [](const StopCheck&) -> Result<std::unique_ptr<InputSink>, std::string> {
        return std::unique_ptr<InputSink>(std::make_unique<SendInputSink>());
    };
}

void release_input_sinks() {}  // nothing of the user's is changed on Windows
