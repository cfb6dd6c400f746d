#!/usr/bin/python3
# Checks a document set: every .html file parses without a single error under html5lib's strict mode, and every
# href and src leads to a file that exists (relative to the file, percent-decoded). Prints one line per fault.
import os
import sys
import urllib.parse

import html5lib


def links(node):
    for element in node.iter():
        for attribute in ("href", "src"):
            value = element.get(attribute)
            if value is not None:
                yield value


def main(folder):
    faults = []
    pages = 0
    for root, _, files in os.walk(folder):
        for name in sorted(files):
            if not name.endswith(".html"):
                continue
            pages += 1
            path = os.path.join(root, name)
            with open(path, "rb") as f:
                data = f.read()
            try:
                tree = html5lib.HTMLParser(strict=True, namespaceHTMLElements=False).parse(data)
            except Exception as e:  # strict mode raises at the first parse error
                faults.append(f"{path}: parse error: {e}")
                continue
            for target in links(tree):
                local = urllib.parse.unquote(urllib.parse.urlsplit(target).path)
                if not os.path.isfile(os.path.join(root, local)):
                    faults.append(f"{path}: link to a missing file: {target}")
    for fault in faults:
        print(fault)
    print(f"{pages} pages checked")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
