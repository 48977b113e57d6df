#!/usr/bin/env python3
"""Checks the translation catalogs (resources/i18n/*.json) against the texts
the code passes to the translator.

The texts are extracted with lupdate: from the C++ of backend/, services/ and
app/ (QCoreApplication::translate, QT_TRANSLATE_NOOP, and the files' own
wrappers named tr and text), and from the documents and scripts of ui/qml/
(qsTr, QT_TRANSLATE_NOOP, and i18n.text and i18n.savedText, which lupdate
reads from a copy in which they are plain calls).

Each catalog must be a UTF-8 JSON object of strings, written sorted with one
key per line, whose keys are exactly the extracted texts; every value must be
non-empty, hold the placeholder numbers of its key, be no other entry's key,
and be translated: no Han, kana or Hangul in the European catalogs, no Han or
kana in Korean, and Japanese and Traditional Chinese values differ from their
key unless scripts/catalog-same-as-source.tsv gives the reason.

Usage: check-catalogs.py --lupdate PATH --source DIR --work DIR
"""
import argparse
import json
import os
import re
import shutil
import subprocess
import sys
import xml.etree.ElementTree as ET

LANGUAGES = ["zh_TW", "en_US", "ja_JP", "ko_KR", "de_DE", "fr_FR", "it_IT", "es_ES"]
LATIN = {"en_US", "de_DE", "fr_FR", "it_IT", "es_ES"}
PLACEHOLDER = re.compile(r"%L?([1-9][0-9]?)")
HAN = re.compile(r"[\u3400-\u4dbf\u4e00-\u9fff\uf900-\ufaff]")
KANA = re.compile(r"[\u3040-\u30ff\u31f0-\u31ff\uff66-\uff9f]")
HANGUL = re.compile(r"[\u1100-\u11ff\u3130-\u318f\uac00-\ud7af]")
# i18n.text( and i18n.savedText( become text( and savedText( for lupdate.
RUNTIME_CALL = re.compile(r"\bi18n\s*\.\s*(text|savedText)\s*\(")


def run_lupdate(lupdate, files, aliases, ts_path):
    if not files:
        return set()
    list_path = ts_path + ".files"
    with open(list_path, "w", encoding="utf-8") as f:
        f.write("\n".join(files) + "\n")
    if os.path.exists(ts_path):
        os.remove(ts_path)
    command = [lupdate, "-silent", "-no-obsolete", "-locations", "none", "-source-language", "zh_CN"]
    for alias in aliases:
        command += ["-tr-function-alias", alias]
    command += ["@" + list_path, "-ts", ts_path]
    result = subprocess.run(command, capture_output=True, text=True)
    if result.returncode != 0 or not os.path.exists(ts_path):
        sys.exit("lupdate failed:\n" + result.stdout + result.stderr)
    texts = set()
    for message in ET.parse(ts_path).getroot().iter("message"):
        source = message.find("source")
        if source is not None and source.text:
            texts.add(source.text)
    return texts


def source_files(root, folders, extensions):
    found = []
    for folder in folders:
        base = os.path.join(root, folder)
        for directory, _, names in os.walk(base):
            for name in names:
                if name.endswith(extensions):
                    found.append(os.path.join(directory, name))
    return sorted(found)


def extract(lupdate, root, work):
    os.makedirs(work, exist_ok=True)
    cpp = source_files(root, ["backend", "services", "app"], (".cpp", ".h"))
    texts = run_lupdate(lupdate, cpp, ["tr+=text"], os.path.join(work, "cpp.ts"))
    qml_copy = os.path.join(work, "qml")
    shutil.rmtree(qml_copy, ignore_errors=True)
    os.makedirs(qml_copy)
    documents = []
    for path in source_files(root, ["ui/qml"], (".qml", ".js")):
        with open(path, encoding="utf-8") as f:
            content = RUNTIME_CALL.sub(lambda m: m.group(1) + "(", f.read())
        copy = os.path.join(qml_copy, os.path.relpath(path, os.path.join(root, "ui/qml")))
        os.makedirs(os.path.dirname(copy), exist_ok=True)
        with open(copy, "w", encoding="utf-8") as f:
            f.write(content)
        documents.append(copy)
    texts |= run_lupdate(lupdate, documents, ["qsTr+=text", "qsTr+=savedText"], os.path.join(work, "qml.ts"))
    return texts


def load_allowed(root):
    allowed = {}
    path = os.path.join(root, "scripts", "catalog-same-as-source.tsv")
    if os.path.exists(path):
        with open(path, encoding="utf-8") as f:
            for number, line in enumerate(f, 1):
                line = line.rstrip("\n")
                if not line or line.startswith("#"):
                    continue
                parts = line.split("\t")
                if len(parts) != 3 or not parts[2].strip():
                    sys.exit(f"{path}:{number}: expected language, text and reason separated by tabs")
                allowed.setdefault(parts[0], set()).add(parts[1])
    return allowed


def numbers(text):
    return sorted(set(int(n) for n in PLACEHOLDER.findall(text)))


def check_catalog(code, path, keys, allowed, problems):
    def problem(text):
        problems.append(f"{code}: {text}")

    with open(path, "rb") as f:
        raw = f.read()
    try:
        content = raw.decode("utf-8")
        catalog = json.loads(content)
    except (UnicodeDecodeError, ValueError) as error:
        problem(f"not a UTF-8 JSON document ({error})")
        return
    if not isinstance(catalog, dict):
        problem("not a JSON object")
        return
    if content != json.dumps(catalog, ensure_ascii=False, indent=1, sort_keys=True) + "\n":
        problem("not written sorted with one key per line (json.dump(..., ensure_ascii=False, indent=1, "
                "sort_keys=True) and a final newline)")
    for key in sorted(keys - catalog.keys()):
        problem(f"missing {key!r}")
    for key in sorted(catalog.keys() - keys):
        problem(f"not used by the code: {key!r}")
    for key, value in sorted(catalog.items()):
        if not isinstance(value, str):
            problem(f"value of {key!r} is not a string")
            continue
        if not value.strip():
            problem(f"empty value for {key!r}")
            continue
        if numbers(value) != numbers(key):
            problem(f"placeholders of {value!r} differ from those of {key!r}")
        if value != key and value in catalog:
            problem(f"value of {key!r} is the key {value!r}")
        untranslated = False
        if code in LATIN:
            untranslated = bool(HAN.search(value) or KANA.search(value) or HANGUL.search(value))
        elif code == "ko_KR":
            untranslated = bool(HAN.search(value) or KANA.search(value))
        elif value == key:
            untranslated = key not in allowed.get(code, set())
        if untranslated:
            problem(f"{key!r} is not translated: {value!r}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--lupdate", required=True)
    parser.add_argument("--source", required=True)
    parser.add_argument("--work", required=True)
    args = parser.parse_args()

    keys = extract(args.lupdate, args.source, args.work)
    allowed = load_allowed(args.source)
    problems = []
    for code in LANGUAGES:
        check_catalog(code, os.path.join(args.source, "resources", "i18n", code + ".json"), keys, allowed, problems)
    print(f"{len(keys)} texts passed to the translator, {len(LANGUAGES)} catalogs")
    if problems:
        print("\n".join(problems))
        print(f"{len(problems)} problems")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
