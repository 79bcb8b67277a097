#!/usr/bin/env python3
"""Writes the notices of the other people's work that a release file carries,
from the copyright files that Debian's packages of that work install, so that
they stay true when a dependency changes.

  notices.py windows OUT   THIRD-PARTY-NOTICES.txt for the zip and the installer
  notices.py deb OUT       the .deb's copyright file (machine-readable, DEP-5)

Of a machine-readable copyright file only the paragraphs of the files that are
built in are taken, with their licence texts; a free-form file is taken whole.
"""
import sys
import textwrap

DOC = "/usr/share/doc/{}/copyright"

# (work, how it is built in, Debian package, the package's file patterns built in)
FONTS = [
    ("DejaVu Sans", "a subset of the font is embedded in the program", "fonts-dejavu-core", ["*"]),
    ("Noto Sans Symbols 2", "a subset of the font is embedded in the program", "fonts-noto-core", ["*"]),
]
IMGUI = ("Dear ImGui", "linked into the program", "libimgui-dev", ["*", "imstb_*.h"])
STB = ("stb (stb_image)", "compiled into the program", "libstb-dev", ["*"])
WORKS = {
    "windows": FONTS + [
        IMGUI,
        ("GLFW", "linked into the program", "libglfw3-dev", ["*"]),
        STB,
        ("mingw-w64 runtime (CRT, winpthreads)", "linked into the program", "mingw-w64-x86-64-dev",
         ["*", "mingw-w64-libraries/winpthreads/*"]),
        ("GCC runtime libraries (libgcc, libstdc++), under the GCC Runtime Library Exception",
         "linked into the program", "gcc-mingw-w64-base", ["*"]),
    ],
    "deb": FONTS + [IMGUI, STB],
}

MIT = open(__file__.rsplit("/", 2)[0] + "/LICENSE").read().split("\n\n", 2)[2]


def paragraphs(text):
    """DEP-5 paragraphs as lists of (field, value lines)."""
    out = []
    for block in text.strip().split("\n\n"):
        fields, current = [], None
        for line in block.splitlines():
            if line[:1] in (" ", "\t") and current is not None:
                current[1].append(line)
            elif ":" in line:
                name, value = line.split(":", 1)
                current = (name.strip(), [value.strip()])
                fields.append(current)
        if fields:
            out.append(fields)
    return out


def field(par, name):
    for n, v in par:
        if n.lower() == name.lower():
            return v
    return None


def licence_names(first_line):
    names = first_line.replace(" with ", " with\0").replace(",", " ").split()
    return [n for n in " ".join(names).replace("\0", " ").split(" or ") for n in n.split(" and ")]


def selected(package, patterns):
    """The paragraphs of the built-in files and the licences they name."""
    text = open(DOC.format(package), encoding="utf-8", errors="replace").read()
    pars = paragraphs(text)
    if not pars or not field(pars[0], "Format"):
        return None, text  # free-form: taken whole
    chosen, licences = [], {}
    for par in pars[1:]:
        files = field(par, "Files")
        if files is None:
            lic = field(par, "License")
            if lic:
                licences[lic[0]] = par
            continue
        globs = " ".join(files).split()
        if any(p in globs for p in patterns):
            chosen.append(par)
    named = []
    for par in chosen:
        lic = field(par, "License")
        if lic and len(lic) == 1:  # the text stands in a paragraph of its own
            for name in licence_names(lic[0]):
                for key in licences:
                    if key.strip() == name.strip() and licences[key] not in named:
                        named.append(licences[key])
    return chosen + named, None


def render(par):
    return "\n".join(f"{n}: {v[0]}".rstrip() + "".join("\n" + line for line in v[1:]) for n, v in par)


def windows_notices():
    out = ["Vantor Receiver - notices of third-party works",
           "",
           "Vantor Receiver is under the MIT licence (LICENSE). The program built into",
           "this release carries the following works of others, each under its own",
           "licence. The texts below are those of the Debian packages the release was",
           "built from.", ""]
    for work, how, package, patterns in WORKS["windows"]:
        pars, whole = selected(package, patterns)
        out += ["=" * 78, f"{work}: {how}", f"(Debian package {package})", "=" * 78, ""]
        out.append(whole if whole is not None else "\n\n".join(render(p) for p in pars))
        out.append("")
    return "\n".join(out)


def deb_copyright():
    out = ["Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/",
           "Upstream-Name: vantor-receiver", "",
           "Files: *", "Copyright: 2026 the Vantor Receiver authors", "License: Expat",
           textwrap.indent(MIT.strip(), " ").replace("\n \n", "\n .\n"), ""]
    licences = {}
    for work, how, package, patterns in WORKS["deb"]:
        pars, _ = selected(package, patterns)
        files = [p for p in pars if field(p, "Files") is not None]
        for p in pars:
            if field(p, "Files") is None:
                licences[field(p, "License")[0]] = p
        for p in files:
            lic = field(p, "License")
            globs = " ".join(field(p, "Files")).split()
            lines = ["Files: " + " ".join(f"embedded/{package}/{g}" for g in globs),
                     f"Copyright: {field(p, 'Copyright')[0]}"]
            lines += field(p, "Copyright")[1:]
            lines.append(f"License: {lic[0]}")
            lines += lic[1:]
            lines.append(f"Comment: {work}, {how}; from the Debian package {package}.")
            out += lines + [""]
    for name, p in licences.items():
        if name != "Expat":
            out += [render(p), ""]
    return "\n".join(out)


def main():
    kind, path = sys.argv[1:3]
    text = windows_notices() if kind == "windows" else deb_copyright()
    with open(path, "w", encoding="utf-8") as f:
        f.write(text.rstrip() + "\n")


if __name__ == "__main__":
    main()
