#include "keyboard/xtest/marker_read.h"

namespace x11 {

MapFetch read_map_request(const MarkerKeys& keys, int turn, unsigned first, unsigned count) {
    if (count == 0) return MapFetch::other;
    const unsigned last = first + count - 1;
    if (first == keys.named[turn & 1]) return MapFetch::answer;
    if (first == keys.named[(turn + 1) & 1]) return MapFetch::stale_answer;
    if (first == keys.min_code && last >= keys.max_code) return MapFetch::every_key;
    // Every key the typist changes lies above the markers' keys, so a range
    // that starts there holds only changes, and it holds the reserved key's
    // only if that change was among them.
    if (first > keys.named[1] && first <= keys.reserved && last >= keys.reserved)
        return MapFetch::pending_taken;
    return MapFetch::other;
}

}  // namespace x11
