// The Linux typing paths, in the order they are tried for each code
// (walk.h): each in a folder of its own, one line in route().
#pragma once

#include <vector>

#include "keyboard/walk.h"

std::vector<PathEntry> route();
