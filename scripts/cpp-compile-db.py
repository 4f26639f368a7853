#!/usr/bin/env python3
"""Writes a compile database with one entry per source file of ours, for clang-tidy.

The build's compile_commands.json names the unity files of a folder, not the sources they include;
each included source gets its unity file's command with the file put in its place. A header gets
the command of a source of its folder (or of the nearest one), so a changed header is read alone.

    cpp-compile-db.py BUILD_DIR OUT_DIR
"""
import json
import os
import re
import sys

build, out_dir = sys.argv[1], sys.argv[2]
entries = json.load(open(os.path.join(build, "compile_commands.json")))
by_file = {}
for e in entries:
    f = os.path.realpath(os.path.join(e["directory"], e["file"]))
    sources = [f]
    if re.search(r"/Unity/unity_[^/]*\.cxx$", f):
        text = open(f, encoding="utf-8").read()
        sources = re.findall(r'^#include "([^"]+\.cpp)"$', text, re.M)
    for s in sources:
        cmd = e.get("command") or " ".join(e["arguments"])
        cmd = cmd.replace(e["file"], s)
        cmd = re.sub(r"\s-o\s+\S+", " -o /dev/null", cmd)
        by_file.setdefault(s, {"directory": e["directory"], "file": s, "command": cmd})
os.makedirs(out_dir, exist_ok=True)
json.dump(sorted(by_file.values(), key=lambda e: e["file"]), open(os.path.join(out_dir, "compile_commands.json"), "w"), indent=1)
