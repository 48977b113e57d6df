#!/usr/bin/env python3
"""git merge driver for the translation catalogs (resources/i18n/*.json).

Two branches that each add texts to a catalog touch neighbouring lines of the
same sorted object, which a line merge reports as a conflict. This merges the
objects key by key: a key added or changed on one side is taken, a key removed
on one side is removed, and only a key given two different new values is a
conflict (the file then keeps ours and the driver fails).

Set up once per clone:
    git config merge.catalog.driver "python3 scripts/merge-catalog.py %O %A %B"
"""
import json
import sys


def load(path):
    try:
        with open(path, encoding="utf-8") as f:
            return json.load(f)
    except (OSError, ValueError):
        return {}


def main():
    base, ours, theirs = (load(p) for p in sys.argv[1:4])
    merged = dict(ours)
    conflicts = []
    for key in set(base) | set(ours) | set(theirs):
        b, o, t = base.get(key), ours.get(key), theirs.get(key)
        if t == b or t == o:
            continue
        if o == b:
            if t is None:
                merged.pop(key, None)
            else:
                merged[key] = t
        else:
            conflicts.append(key)
    with open(sys.argv[2], "w", encoding="utf-8") as f:
        json.dump(dict(sorted(merged.items())), f, ensure_ascii=False, indent=1)
        f.write("\n")
    for key in conflicts:
        print(f"catalog conflict: {key!r}", file=sys.stderr)
    return 1 if conflicts else 0


if __name__ == "__main__":
    sys.exit(main())
