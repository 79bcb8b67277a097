#!/usr/bin/env python3
"""Writes a C++ source that holds the bytes of a file: embed.py IN OUT.cpp SYMBOL."""
import sys

src, out, name = sys.argv[1:4]
data = open(src, "rb").read()
with open(out, "w") as f:
    f.write("// Generated from %s; do not edit.\n#include <cstddef>\n\n" % src.split("/")[-1])
    f.write("extern const unsigned char %s[];\nextern const std::size_t %s_size;\n" % (name, name))
    f.write("alignas(16) const unsigned char %s[] = {\n" % name)
    for i in range(0, len(data), 24):
        f.write("  " + ",".join(str(b) for b in data[i:i + 24]) + ",\n")
    f.write("};\nconst std::size_t %s_size = %d;\n" % (name, len(data)))
