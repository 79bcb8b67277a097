#include "keyboard/desktop/input_sources.h"

#include <algorithm>
#include <vector>

InputSource active_source(std::span<const InputSource> sources,
                          std::span<const InputSource> most_recent) {
    // With no sources the Shell types on its default layout.
    if (sources.empty()) return {"xkb", "us"};
    // The Shell orders its sources by the recent list, keeping only those it
    // still has, and takes that order only when it names more than one of
    // them; otherwise the sources' own order stands. The first is active.
    std::vector<InputSource> known;
    for (const InputSource& s : most_recent)
        if (std::find(sources.begin(), sources.end(), s) != sources.end() &&
            std::find(known.begin(), known.end(), s) == known.end())
            known.push_back(s);
    return known.size() > 1 ? known.front() : sources.front();
}
