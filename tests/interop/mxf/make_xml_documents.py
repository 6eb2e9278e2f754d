#!/usr/bin/env python3
"""Writes XML documents for the XML reader's round-trip test and fuzz seeds.

make_xml_documents.py DIR [COUNT]
    COUNT documents DIR/doc_NNN.xml (default 40), the same every run: nested
    elements, attributes in both quote styles, comments, CDATA sections,
    processing instructions, document types (external, and internal subsets
    whose literals, comments and instructions hold brackets and '>'), the
    five predefined entities, character references and UTF-8 text; every
    fourth document is ISO-8859-1, with characters outside it as
    references. They keep to what the reader is meant to give back
    unchanged: no white space between elements, an element holds either
    text or children, no backslashes, processing instructions only outside
    the root element, no entity that a document type declares.

make_xml_documents.py --seeds DIR
    The documents above plus the reader's edge cases, each behind one
    option byte, as a libFuzzer corpus for fuzz/mxf_xml_load.cpp.
"""
import os
import random
import sys

NAMES = ["a", "item", "Title", "x:meta", "d\u00e9j\u00e0", "Long_Name-1.2", "\u540d\u524d"]
ATTRIBUTE_NAMES = ["k", "id", "x:lang", "value", "\u00e9t\u00e9", "n2"]
WORDS = ["plain", "caf\u00e9", "\u65e5\u672c\u8a9e", "a & b", "<tag>", "\"quoted\"", "it's", "1 > 0", "emoji \U0001F600",
         "  padded  "]
ENTITY_TEXTS = ["&amp;", "&lt;", "&gt;", "&quot;", "&apos;", "x &amp;&lt; y", "caf&#233; &#xE9;t&#xE9;",
                "&#x1F600;&#20320;", "&#60;&#38;&#x3E;", "&#9;tab&#10;line&#13;return", "a&#xD;&#xA;b"]
DOCUMENT_TYPES = [
    '<!DOCTYPE {root} SYSTEM "external.dtd">',
    "<!DOCTYPE {root} PUBLIC '-//Example//DTD Test//EN' 'external.dtd'>",
    '<!DOCTYPE {root} [<!ELEMENT {root} ANY>]>',
    '<!DOCTYPE {root} [\n<!ENTITY unused "a]>b">\n<!-- ]> it\'s "quoted" -->\n<?note ]]>?>\n'
    '<!ATTLIST {root} note CDATA #IMPLIED>\n<!ENTITY other \'[x]\'>\n]>',
]
LATIN1_NAMES = [n for n in NAMES if all(ord(c) < 256 for c in n)]


def escape_text(text):
    return text.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;")


def attribute(rng, used):
    name = rng.choice([n for n in ATTRIBUTE_NAMES if n not in used])
    used.add(name)
    value = rng.choice(WORDS + ENTITY_TEXTS)
    if value not in ENTITY_TEXTS:
        value = escape_text(value)
    if rng.random() < 0.5:
        return '%s="%s"' % (name, value.replace('"', "&quot;"))
    return "%s='%s'" % (name, value.replace("'", "&apos;"))


def start_tag(rng, name):
    used = set()
    attributes = [attribute(rng, used) for _ in range(rng.randrange(0, 4))]
    return "<" + " ".join([name] + attributes)


def leaf(rng, name):
    tag = start_tag(rng, name)
    kind = rng.randrange(5)
    if kind == 0:
        return tag + "/>"
    if kind == 1:
        return tag + "></" + name + ">"
    if kind == 2:
        return tag + "><![CDATA[" + rng.choice(["x < y && z", "]] ]>", "\u00fcber", "<not a tag/>"]) + "]]></" + name + ">"
    text = rng.choice(WORDS)
    text = escape_text(text) if kind == 3 else rng.choice(ENTITY_TEXTS)
    return tag + ">" + text + "</" + name + ">"


def element(rng, depth, names):
    name = rng.choice(names)
    if depth >= 4 or rng.random() < 0.3:
        return leaf(rng, name)
    parts = []
    for _ in range(rng.randrange(1, 5)):
        roll = rng.random()
        if roll < 0.15:
            parts.append("<!--" + rng.choice([" note ", "a > b", "\u00e9", "x-y"]) + "-->")
        elif roll < 0.25:
            parts.append("<![CDATA[" + rng.choice(["raw & <raw>", "\u00e0"]) + "]]>")
        else:
            parts.append(element(rng, depth + 1, names))
    # A comment or CDATA section must not come last: text could follow it.
    parts.append(element(rng, depth + 1, names))
    return start_tag(rng, name) + ">" + "".join(parts) + "</" + name + ">"


def document(rng, latin1=False):
    """The document's text; latin1 declares ISO-8859-1 (write it with
    encode_latin1)."""
    root = element(rng, 0, LATIN1_NAMES if latin1 else NAMES)
    if "x:" in root:
        # Declare the prefix on a wrapping root.
        root = '<w xmlns:x="urn:example:x">' + root + "</w>"
    root_name = root[1:].split(" ", 1)[0].split(">", 1)[0].split("/", 1)[0]
    head = ""
    if latin1:
        head += rng.choice(['<?xml version="1.0" encoding="ISO-8859-1"?>', "<?xml version='1.0' encoding='latin1'?>"])
    elif rng.random() < 0.7:
        head += rng.choice(['<?xml version="1.0"?>', "<?xml version='1.0' encoding='UTF-8'?>"])
    if rng.random() < 0.5:
        head += "<!--head-->"
    if rng.random() < 0.5:
        head += rng.choice(["<?target?>", '<?style href="s.css"?>'])
    if rng.random() < 0.6:
        head += rng.choice(DOCUMENT_TYPES).replace("{root}", root_name)
        if rng.random() < 0.5:
            head += "<!--after the document type-->"
    tail = rng.choice(["", "<!--tail-->", "<?end?>"])
    return head + root + tail


def encode_latin1(text):
    # Outside markup, characters that ISO-8859-1 lacks become references;
    # inside a CDATA section or comment they would not be read as such, but
    # both readers keep them as the same text.
    return text.encode("iso-8859-1", "xmlcharrefreplace")


EDGE_CASES = [
    "<a x='1' y >t</a>", "<a/>", "<a></a>", "<a>&lt;b&gt;</a>", "<a>x\\<y</a>", "<a><b></c></a>", "<a/b>",
    "<a y>t</a>", "<?xml version=\"1.0\"?><r/>", "<a><!-- c --><b/></a>", "<![cdata[x]]>", "<a><b>t</b ></a >",
    "<a>x\\", "<a x=\"\\", "<a x=1", "<!-->", "<!--->", "<?>", "<?p a=\"1?><r/>", "<a></a", "<ab></a>",
    "<a><?p?>t</a>", "<a><b/>tail</a>", "<e>" * 300, "&amp;&lt;&#65;", "<a>\xe9 \x80\xff</a>",
    "<r>&#233;&#xE9;&#0;&#xD800;&#x110000;</r>", "<r a='&#9;&#10;&#13;'>&#13;</r>", "<!DOCTYPE r [<!ENTITY e 'a]>'>"
    "<!-- ]> ' --><?p ]>?>]><r>&e;</r>", "<!DOCTYPE r [[[]]]><r/>", "<!DOCTYPE", "<?xml version='1.0' "
    "encoding='ISO-8859-1'?><r a='\xe9'>\xe9\xff</r>", "<?xml encoding='UTF-16'?><r/>", "\xff\xfe<\x00",
    "<r a='1' a='2'/>", "<1r/>", "<r/><s/>", "<r>", "", "<?>", "<!-->",
]


def main():
    if len(sys.argv) >= 3 and sys.argv[1] == "--seeds":
        out = sys.argv[2]
        os.makedirs(out, exist_ok=True)
        texts = [c.encode("utf-8", "surrogateescape") for c in EDGE_CASES]
        rng = random.Random(7)
        texts += [document(rng).encode("utf-8") for _ in range(20)]
        for index, text in enumerate(texts):
            for flags in (0x00, 0x1F):
                with open(os.path.join(out, "seed_%03d_%02x" % (index, flags)), "wb") as f:
                    f.write(bytes([flags]) + text)
        return
    out = sys.argv[1]
    count = int(sys.argv[2]) if len(sys.argv) > 2 else 40
    os.makedirs(out, exist_ok=True)
    rng = random.Random(2026)
    for index in range(count):
        latin1 = index % 4 == 3
        text = document(rng, latin1)
        with open(os.path.join(out, "doc_%03d.xml" % index), "wb") as f:
            f.write(encode_latin1(text) if latin1 else text.encode("utf-8"))
    # The external subset the document types name; neither reader needs it.
    with open(os.path.join(out, "external.dtd"), "w", encoding="utf-8") as f:
        f.write("<!-- declares nothing -->\n")


if __name__ == "__main__":
    main()
