#!/usr/bin/env python3
"""Makes the pseudo-translation of the librarian from the template of its texts.

Every text becomes "[Šàʋé ~~]": bracketed, so a text that escaped tr() stands out by
having no brackets; accented, with letters the bundled Fira Sans has; and about 40% longer,
so a control too small for a longer language cuts it off. Placeholders (%1, %n), accelerator
ampersands and file patterns ("*.wav") are left as they are, since the program relies on
them. Plural messages get the English forms, singular and plural, from "(s)".

    pseudo_translation.py zvk7210.ts zvk7210_en_XA.ts
"""
import math
import re
import sys
import xml.etree.ElementTree as ElementTree

ACCENTED = dict(zip(
    "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ",
    "àƀçđéƒĝĥîĵķĺɱñöƥǫŕšţûʋŵӽýžÀƁÇĐÉƑĜĤÎĴĶĹṀÑÖƤǪŔŠŢÛƲŴӼÝŽ"))
# Kept whole: placeholders, file patterns, a doubled ampersand, an accelerator's letter.
KEPT = re.compile(r"%L?\d+|%n|\*\.\w+|&&|&\w")
LENGTHENING = 0.4


def accented(text):
    pieces, last = [], 0
    for kept in KEPT.finditer(text):
        pieces.append("".join(ACCENTED.get(c, c) for c in text[last:kept.start()]))
        pieces.append(kept.group())
        last = kept.end()
    pieces.append("".join(ACCENTED.get(c, c) for c in text[last:]))
    return "".join(pieces)


def pseudo(text):
    if not text.strip():
        return text
    padding = "~" * math.ceil(len(text) * LENGTHENING)
    return "[" + accented(text) + " " + padding + "]"


def main(template, output):
    tree = ElementTree.parse(template)
    root = tree.getroot()
    root.set("language", "en_XA")
    for message in root.iter("message"):
        source = message.findtext("source", "")
        translation = message.find("translation")
        translation.attrib.pop("type", None)
        translation.text = None
        for form in list(translation):
            translation.remove(form)
        if message.get("numerus") == "yes":
            for english in (source.replace("(s)", ""), source.replace("(s)", "s")):
                ElementTree.SubElement(translation, "numerusform").text = pseudo(english)
        else:
            translation.text = pseudo(source)
    tree.write(output, encoding="utf-8", xml_declaration=True)


if __name__ == "__main__":
    main(*sys.argv[1:])
