#!/usr/bin/env python3
"""Every text with a count (%n) has its English singular and plural in the English file.

Without them English shows the source text's "loop(s)". Run `cmake --build <build> --target
update_translations`, then fill in the two forms of each new message.

    english_plurals.py <template zvk7210.ts> <zvk7210_en.ts>
"""
import sys
import xml.etree.ElementTree as ElementTree


def numerus_messages(path):
    messages = {}
    for context in ElementTree.parse(path).getroot().iter("context"):
        for message in context.iter("message"):
            if message.get("numerus") == "yes":
                forms = [form.text or "" for form in message.iter("numerusform")]
                finished = message.find("translation").get("type") is None
                messages[(context.findtext("name"), message.findtext("source"))] = forms if finished else []
    return messages


def main(template, english):
    known = numerus_messages(english)
    missing = [key for key in numerus_messages(template)
               if len(known.get(key, [])) != 2 or not all(form.strip() for form in known[key])]
    for context, source in missing:
        print(f"{english}: no English singular and plural for {context}: \"{source}\"")
    return 1 if missing else 0


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:]))
