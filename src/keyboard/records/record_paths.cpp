/*
 * Two typing paths that build key records, hand them to an Injector in one call, and turn the
 * number of records it took back into whole keystrokes typed. The injector's cause is passed on
 * only when the batch fell short. The Unicode path keeps no state between batches, while the
 * layout path counts the characters sent as Unicode events since begin_code for way() to report.
 * Neither looks at the stop token, so a stop request doesn't cut a batch short.
 */
#include "keyboard/records/record_paths.h"

namespace {

// One call: the system inserts the whole batch without anything in between.
Sent inject_all(const Injector& inject, std::span<const KeyRecord> records,
                std::span<const std::size_t> ends) {
    Injected got = inject(records);
    // A keystroke counts only once its last record is in: with ends 2 and 6 and five records
    // inserted, one was typed, as the second still lacks a release.
    Sent sent{keystrokes_covered(ends, got.inserted), {}};
    if (got.inserted < records.size()) sent.cause = std::move(got.cause);
    return sent;
}

class UnicodePath final : public TypingPath {
  public:
    explicit UnicodePath(Injector inject) : inject_(std::move(inject)) {}
    std::string way() const override { return "SendInput"; }
    std::optional<Refusal> lacks(std::span<const Keystroke>) override { return std::nullopt; }
    Sent type(std::span<const Keystroke> keys, std::stop_token) override {
        const std::vector<KeyRecord> records = encode_records(keys);
        Injected got = inject_(records);
        // No list of ends is needed here, since the number of records follows from the keystroke
        // itself.
        Sent sent{keystrokes_covered(keys, got.inserted), {}};
        if (sent.typed < keys.size()) sent.cause = std::move(got.cause);
        return sent;
    }

  private:
    Injector inject_;
};

// Owns its layout. caps_lock is taken once, at construction, and applies to every batch the path
// types.
class LayoutKeysPath final : public TypingPath {
  public:
    LayoutKeysPath(std::unique_ptr<const realkeys::KeyLayout> layout, bool caps_lock,
                   realkeys::Lacking lacking, Injector inject, const char* name)
        : layout_(std::move(layout)),
          caps_lock_(caps_lock),
          lacking_(lacking),
          inject_(std::move(inject)),
          name_(name) {}

    std::string way() const override {
        if (as_unicode_ == 0) return name_;
        return std::string(name_) + ", " + std::to_string(as_unicode_) +
               " as Unicode events (not on the layout)";
    }
    // Without this reset, way() would add the characters of earlier codes to the current one's.
    void begin_code() override { as_unicode_ = 0; }

    std::optional<Refusal> lacks(std::span<const Keystroke> code) override {
        // Under this choice plan never reports a lacking character, so there is nothing to refuse
        // ahead.
        if (lacking_ == realkeys::Lacking::unicode) return std::nullopt;
        if (const auto c = realkeys::first_lacking(code, *layout_))
            return Refusal{Refusal::Why::not_passed_on, *c};
        return std::nullopt;
    }

    Sent type(std::span<const Keystroke> keys, std::stop_token) override {
        const realkeys::Plan plan = realkeys::plan(keys, *layout_, caps_lock_, lacking_);
        // The check refused such a code before its first key; a layout that
        // changed since is told, not typed around.
        if (plan.lacking) return Sent{0, "the layout has no key for a character of the code"};
        // Counts characters as planned, before the injector tells how many records it took.
        as_unicode_ += plan.as_unicode;
        return inject_all(inject_, plan.records, plan.ends);
    }

  private:
    std::unique_ptr<const realkeys::KeyLayout> layout_;
    bool caps_lock_;
    realkeys::Lacking lacking_;
    Injector inject_;
    // Points at the caller's text without copying it, so that text must outlive the path, as a
    // string literal does.
    const char* name_;
    std::size_t as_unicode_ = 0;
};

}  // namespace

std::unique_ptr<TypingPath> unicode_path(Injector inject) {
    return std::make_unique<UnicodePath>(std::move(inject));
}

std::unique_ptr<TypingPath> layout_keys_path(std::unique_ptr<const realkeys::KeyLayout> layout,
                                             bool caps_lock, realkeys::Lacking lacking,
                                             Injector inject, const char* name) {
    return std::make_unique<LayoutKeysPath>(std::move(layout), caps_lock, lacking,
                                            std::move(inject), name);
}
