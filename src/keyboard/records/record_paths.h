// The two Windows typing paths, as records for SendInput: Unicode key events,
// and the layout's own keys (real_keys.h). Portable: the system call is the
// `Injector` handed in, so the records are tested on every platform.
#pragma once

#include <functional>
#include <memory>
#include <span>
#include <string>

#include "keyboard/records/real_keys.h"
#include "keyboard/records/send_input_records.h"
#include "keyboard/typing_path.h"

// What the system took of a batch of records, and its words when fewer.
struct Injected {
    std::size_t inserted = 0;
    std::string cause;
};
using Injector = std::function<Injected(std::span<const KeyRecord>)>;

// Every character as Unicode key events: the layout does not matter.
std::unique_ptr<TypingPath> unicode_path(Injector inject);

// Every character on its key of `layout`; what the layout lacks as Unicode
// events (`Lacking::unicode`, counted in its way()), or refused before any key
// (`Lacking::refuse`, as Refusal::Why::not_passed_on). `name` starts its way().
std::unique_ptr<TypingPath> layout_keys_path(std::unique_ptr<const realkeys::KeyLayout> layout,
                                             bool caps_lock, realkeys::Lacking lacking,
                                             Injector inject, const char* name);
