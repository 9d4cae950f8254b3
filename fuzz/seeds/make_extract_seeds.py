#!/usr/bin/env python3
"""Writes the extract_fuzz seeds: hostile archives as tar.gz and ZIP.

Each case is a list of (name, kind, data): kind "f" file (data: content),
"d" folder, "l" symbolic link and "h" hard link (data: the target).
Run from anywhere: python3 fuzz/seeds/make_extract_seeds.py
"""
import io
import os
import tarfile
import zipfile

CASES = {
    "plain": [("bin", "d", ""), ("bin/tool", "f", "run"), ("lib.so.1", "f", "x"), ("lib.so", "l", "lib.so.1")],
    "traversal": [("ok.txt", "f", "1"), ("../victim", "f", "evil")],
    "absolute": [("/tmp/evil", "f", "evil")],
    "chain": [("L", "l", "."), ("U1", "l", "L/.."), ("U2", "l", "U1/.."), ("U2/victim", "f", "evil")],
    "late_chain": [("L", "l", "."), ("A", "l", "X/.."), ("X", "l", "L")],
    "hard_through_link": [("L", "l", "."), ("U1", "l", "L/.."), ("h", "h", "U1/victim"), ("h", "f", "evil")],
    "hard_planted": [("hl", "f", "evil"), ("h2", "h", "up/victim"), ("up/victim", "f", "evil")],
    "newline": [("a\n../../victim", "f", "evil")],
    "list_name": [(".trovane-files", "f", "../victim\n")],
    "dotdot_target": [("sub", "d", ""), ("sub/up", "l", "../../victim")],
    "absolute_target": [("abs", "l", "/etc")],
    "duplicates": [("x", "f", "1"), ("x", "l", ".."), ("x", "f", "2")],
    "link_then_file": [("t", "f", "keep"), ("s", "l", "t"), ("s", "f", "new")],
    "file_then_link": [("a", "f", "1"), ("a", "l", "b"), ("b", "f", "2")],
    "folder_link": [("d", "d", ""), ("e", "l", "d"), ("e/x", "f", "through")],
}


def tar_bytes(items):
    out = io.BytesIO()
    with tarfile.open(fileobj=out, mode="w:gz", format=tarfile.PAX_FORMAT) as t:
        for name, kind, data in items:
            info = tarfile.TarInfo(name)
            info.mtime = 0
            if kind == "f":
                info.size = len(data)
                t.addfile(info, io.BytesIO(data.encode()))
                continue
            info.type = {"d": tarfile.DIRTYPE, "l": tarfile.SYMTYPE, "h": tarfile.LNKTYPE}[kind]
            info.linkname = data
            t.addfile(info)
    return out.getvalue()


def zip_bytes(items):
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w") as z:
        for name, kind, data in items:
            if kind == "h":
                continue  # ZIP has no hard links
            info = zipfile.ZipInfo(name + ("/" if kind == "d" else ""), (1980, 1, 1, 0, 0, 0))
            mode = {"f": 0o100644, "d": 0o040755, "l": 0o120777}[kind]
            info.external_attr = mode << 16
            info.create_system = 3
            z.writestr(info, "" if kind == "d" else data)
    return out.getvalue()


def main():
    here = os.path.join(os.path.dirname(os.path.abspath(__file__)), "extract")
    os.makedirs(here, exist_ok=True)
    for case, items in CASES.items():
        with open(os.path.join(here, case + ".tar.gz"), "wb") as f:
            f.write(tar_bytes(items))
        with open(os.path.join(here, case + ".zip"), "wb") as f:
            f.write(zip_bytes(items))


if __name__ == "__main__":
    main()
