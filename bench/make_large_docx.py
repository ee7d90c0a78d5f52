#!/usr/bin/env python3
"""Writes large synthetic Word packages for the corpus benchmark.

Shapes:
  text          text-heavy: at scale 1 about 30 MB of document.xml with headings, 5000 tables,
                500 images, thousands of tracked insertions and deletions and 5000 equations
                (m:oMath with m:r/m:t, m:f and m:sSup).
  tables        about 30 MB of document.xml that is nearly all tables (3 x 3 cells each).
  tracked       about 30 MB of paragraphs each holding a tracked insertion or deletion.
  math          about 30 MB of display equations (fractions, powers, subscripts, radicals,
                delimiters, n-ary operators).
  small-images  2000 images of about 10 KB each, one per short paragraph.
  images        a short body with about 40 MB of images at scale 1.

Everything grows linearly with --scale, so a scale-2 document is a doubled scale-1 document.
Output is deterministic for a given shape and scale. Standard library only.

    make_large_docx.py --shape text --scale 1 /tmp/large-text-1.docx
"""

import argparse
import random
import struct
import sys
import zipfile
import zlib

W = "http://schemas.openxmlformats.org/wordprocessingml/2006/main"
R = "http://schemas.openxmlformats.org/officeDocument/2006/relationships"
WP = "http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing"
A = "http://schemas.openxmlformats.org/drawingml/2006/main"
PIC = "http://schemas.openxmlformats.org/drawingml/2006/picture"
M = "http://schemas.openxmlformats.org/officeDocument/2006/math"
PKG_RELS = "http://schemas.openxmlformats.org/package/2006/relationships"
REL_IMAGE = R + "/image"
REL_STYLES = R + "/styles"

# Per scale-1 document; every count is multiplied by the scale.
TEXT_TABLES = 5000
TEXT_IMAGES = 500
TEXT_EQUATIONS = 5000
TEXT_TRACKED = 4000  # insertions and deletions, half each
TEXT_TARGET_BYTES = 30 * 1000 * 1000
IMAGES_COUNT = 40
IMAGES_BYTES_EACH = 1000 * 1000
SMALL_IMAGES_COUNT = 2000
SMALL_IMAGES_BYTES_EACH = 10 * 1000

WORDS = (
    "the of and to in is was for that with as on by at from this which be are or an it "
    "document reader safety package relation table figure equation heading section river "
    "stone leaf harbour lantern meadow quarry signal winter archive ledger compass"
).split()


def words(rng, n):
    return " ".join(rng.choice(WORDS) for _ in range(n))


def run(text):
    return '<w:r><w:t xml:space="preserve">' + text + "</w:t></w:r>"


def paragraph(rng):
    runs = []
    for _ in range(rng.randint(2, 5)):
        props = "<w:rPr><w:b/></w:rPr>" if rng.random() < 0.2 else ""
        runs.append("<w:r>" + props + '<w:t xml:space="preserve">' + words(rng, rng.randint(6, 18))
                    + " </w:t></w:r>")
    return "<w:p>" + "".join(runs) + "</w:p>"


def heading(rng, level):
    return ('<w:p><w:pPr><w:pStyle w:val="Heading%d"/></w:pPr>' % level
            + run(words(rng, 4).capitalize()) + "</w:p>")


def tracked(rng, i):
    date = 'w:author="Bench" w:date="2024-01-01T00:00:00Z"'
    if i % 2 == 0:
        change = ('<w:ins w:id="%d" %s>' % (i, date) + run(words(rng, 5)) + "</w:ins>")
    else:
        change = ('<w:del w:id="%d" %s><w:r><w:delText xml:space="preserve">' % (i, date)
                  + words(rng, 5) + "</w:delText></w:r></w:del>")
    return "<w:p>" + run(words(rng, 6)) + change + run(words(rng, 4)) + "</w:p>"


def table(rng):
    rows = []
    for _ in range(3):
        cells = "".join('<w:tc><w:tcPr><w:tcW w:w="2000" w:type="dxa"/></w:tcPr><w:p>'
                        + run(words(rng, 3)) + "</w:p></w:tc>" for _ in range(3))
        rows.append("<w:tr>" + cells + "</w:tr>")
    return ('<w:tbl><w:tblPr><w:tblStyle w:val="TableGrid"/><w:tblW w:w="0" w:type="auto"/>'
            '</w:tblPr><w:tblGrid><w:gridCol w:w="2000"/><w:gridCol w:w="2000"/>'
            '<w:gridCol w:w="2000"/></w:tblGrid>' + "".join(rows) + "</w:tbl>")


def math_run(text):
    return "<m:r><m:t>" + text + "</m:t></m:r>"


def equation(rng):
    a, b, c = rng.choice("abcxyz"), rng.choice("abcxyz"), rng.randint(2, 9)
    return ("<w:p><m:oMathPara><m:oMath>" + math_run(a + "=")
            + "<m:f><m:num>" + math_run(b + "+1") + "</m:num><m:den>" + math_run(str(c))
            + "</m:den></m:f>" + math_run("+")
            + "<m:sSup><m:e>" + math_run(a) + "</m:e><m:sup>" + math_run("2")
            + "</m:sup></m:sSup></m:oMath></m:oMathPara></w:p>")


def rich_equation(rng):
    a, b, c = rng.choice("abcxyz"), rng.choice("abcxyz"), rng.randint(2, 9)
    return ("<w:p><m:oMathPara><m:oMath>" + math_run(a + "=")
            + "<m:nary><m:naryPr><m:chr m:val=\"\u2211\"/></m:naryPr><m:sub>" + math_run("i=1")
            + "</m:sub><m:sup>" + math_run("n") + "</m:sup><m:e>"
            + "<m:sSub><m:e>" + math_run(b) + "</m:e><m:sub>" + math_run("i") + "</m:sub></m:sSub>"
            + "</m:e></m:nary>" + math_run("+")
            + "<m:rad><m:radPr><m:degHide m:val=\"1\"/></m:radPr><m:deg/><m:e>"
            + "<m:f><m:num>" + math_run(b + "+" + str(c)) + "</m:num><m:den>" + math_run(a)
            + "</m:den></m:f></m:e></m:rad>"
            + "<m:d><m:dPr><m:begChr m:val=\"(\"/><m:endChr m:val=\")\"/></m:dPr><m:e>"
            + "<m:sSup><m:e>" + math_run(a) + "</m:e><m:sup>" + math_run(str(c))
            + "</m:sup></m:sSup></m:e></m:d></m:oMath></m:oMathPara></w:p>")


def filled(rng, make, scale, every=40):
    """Blocks from make(rng, i) with a heading every so often, up to the byte target."""
    target = int(TEXT_TARGET_BYTES * scale)
    blocks, size, i = [], 0, 0
    while size < target:
        if i % every == 0:
            blocks.append(heading(rng, 1 + (i // every) % 3))
        block = make(rng, i)
        blocks.append(block)
        size += len(block)
        i += 1
    return blocks


def drawing(index, rel_id):
    return ('<w:p><w:r><w:drawing><wp:inline distT="0" distB="0" distL="0" distR="0">'
            '<wp:extent cx="952500" cy="952500"/><wp:docPr id="%d" name="Picture %d"/>'
            '<a:graphic><a:graphicData uri="%s"><pic:pic><pic:nvPicPr>'
            '<pic:cNvPr id="%d" name="image%d.png"/><pic:cNvPicPr/></pic:nvPicPr>'
            '<pic:blipFill><a:blip r:embed="%s"/><a:stretch><a:fillRect/></a:stretch>'
            '</pic:blipFill><pic:spPr><a:xfrm><a:off x="0" y="0"/><a:ext cx="952500" '
            'cy="952500"/></a:xfrm><a:prstGeom prst="rect"><a:avLst/></a:prstGeom></pic:spPr>'
            '</pic:pic></a:graphicData></a:graphic></wp:inline></w:drawing></w:r></w:p>'
            % (index + 1, index + 1, PIC, index + 1, index + 1, rel_id))


def png(rng, payload_bytes):
    """A valid PNG whose pixel data is mostly incompressible noise."""
    width = max(1, int((payload_bytes / 3) ** 0.5))
    raw = bytearray()
    row = width * 3
    for _ in range(width):
        raw.append(0)
        raw += rng.randbytes(row)
    body = zlib.compress(bytes(raw), 1)

    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data
                + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))

    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, width, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", body) + chunk(b"IEND", b""))


def document_xml(blocks):
    return ('<?xml version="1.0" encoding="UTF-8" standalone="yes"?>'
            '<w:document xmlns:w="%s" xmlns:r="%s" xmlns:wp="%s" xmlns:a="%s" xmlns:pic="%s" '
            'xmlns:m="%s"><w:body>' % (W, R, WP, A, PIC, M)
            + "".join(blocks)
            + '<w:sectPr><w:pgSz w:w="11906" w:h="16838"/></w:sectPr></w:body></w:document>')


def text_body(rng, scale, image_rels):
    """Interleaves the counted features evenly, then pads with paragraphs to the byte target."""
    # Counts scale by rounding, so fractional scales give proportionally smaller documents.
    tables = int(round(TEXT_TABLES * scale))
    equations = int(round(TEXT_EQUATIONS * scale))
    changes = int(round(TEXT_TRACKED * scale))
    slots = ["t"] * tables + ["i"] * len(image_rels) + ["e"] * equations + ["c"] * changes
    rng.shuffle(slots)
    featured = []
    image_index = change_index = 0
    for kind in slots:
        if kind == "t":
            featured.append(table(rng))
        elif kind == "i":
            featured.append(drawing(image_index, image_rels[image_index]))
            image_index += 1
        elif kind == "e":
            featured.append(equation(rng))
        else:
            featured.append(tracked(rng, change_index))
            change_index += 1
    # Filler paragraphs spread evenly between the featured blocks bring the part to its size.
    fill_budget = max(0, int(TEXT_TARGET_BYTES * scale) - sum(len(b) for b in featured))
    fill_per_slot = fill_budget / max(1, len(featured))
    blocks = []
    pending = 0.0
    for i, block in enumerate(featured):
        if i % 40 == 0:
            blocks.append(heading(rng, 1 + (i // 40) % 3))
        pending += fill_per_slot
        while pending > 0:
            p = paragraph(rng)
            blocks.append(p)
            pending -= len(p)
        blocks.append(block)
    return blocks


def write_package(path, blocks, images):
    """images: list of (rel id, part name, bytes)."""
    content_types = (
        '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>'
        '<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">'
        '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>'
        '<Default Extension="xml" ContentType="application/xml"/>'
        '<Default Extension="png" ContentType="image/png"/>'
        '<Override PartName="/word/document.xml" ContentType="application/vnd.openxmlformats-'
        'officedocument.wordprocessingml.document.main+xml"/>'
        '<Override PartName="/word/styles.xml" ContentType="application/vnd.openxmlformats-'
        'officedocument.wordprocessingml.styles+xml"/></Types>')
    package_rels = (
        '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>'
        '<Relationships xmlns="%s"><Relationship Id="rId1" Type="%s/officeDocument" '
        'Target="word/document.xml"/></Relationships>' % (PKG_RELS, R))
    rels = ['<Relationship Id="rIdStyles" Type="%s" Target="styles.xml"/>' % REL_STYLES]
    for rel_id, name, _ in images:
        rels.append('<Relationship Id="%s" Type="%s" Target="%s"/>'
                    % (rel_id, REL_IMAGE, name[len("word/"):]))
    document_rels = ('<?xml version="1.0" encoding="UTF-8" standalone="yes"?>'
                     '<Relationships xmlns="%s">' % PKG_RELS + "".join(rels) + "</Relationships>")
    styles = ('<?xml version="1.0" encoding="UTF-8" standalone="yes"?><w:styles xmlns:w="%s">' % W
              + "".join('<w:style w:type="paragraph" w:styleId="Heading%d"><w:name w:val="heading %d"/>'
                        '<w:pPr><w:outlineLvl w:val="%d"/></w:pPr></w:style>' % (n, n, n - 1)
                        for n in (1, 2, 3))
              + "</w:styles>")
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED, compresslevel=6) as z:
        z.writestr("[Content_Types].xml", content_types)
        z.writestr("_rels/.rels", package_rels)
        z.writestr("word/document.xml", document_xml(blocks))
        z.writestr("word/_rels/document.xml.rels", document_rels)
        z.writestr("word/styles.xml", styles)
        for _, name, data in images:
            z.writestr(name, data)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--shape", default="text",
                        choices=("text", "tables", "tracked", "math", "small-images", "images"))
    parser.add_argument("--scale", type=float, default=1.0,
                        help="multiplies every count and size (2 doubles the document)")
    parser.add_argument("output")
    args = parser.parse_args()
    rng = random.Random(20240101)
    if args.shape == "text":
        scale = args.scale
        count = int(round(TEXT_IMAGES * scale))
        images = [("rIdImg%d" % i, "word/media/image%d.png" % (i + 1), png(rng, 3000))
                  for i in range(count)]
        blocks = text_body(rng, scale, [rel for rel, _, _ in images])
    elif args.shape == "tables":
        images = []
        blocks = filled(rng, lambda r, i: table(r), args.scale)
    elif args.shape == "tracked":
        images = []
        blocks = filled(rng, tracked, args.scale)
    elif args.shape == "math":
        images = []
        blocks = filled(rng, lambda r, i: rich_equation(r) if i % 2 else equation(r), args.scale)
    elif args.shape == "small-images":
        count = int(round(SMALL_IMAGES_COUNT * args.scale))
        images = [("rIdImg%d" % i, "word/media/image%d.png" % (i + 1),
                   png(rng, SMALL_IMAGES_BYTES_EACH)) for i in range(count)]
        blocks = [heading(rng, 1)]
        for i, (rel, _, _) in enumerate(images):
            blocks.append(paragraph(rng))
            blocks.append(drawing(i, rel))
    else:
        count = int(round(IMAGES_COUNT * args.scale))
        images = [("rIdImg%d" % i, "word/media/image%d.png" % (i + 1), png(rng, IMAGES_BYTES_EACH))
                  for i in range(count)]
        blocks = [heading(rng, 1)]
        for i, (rel, _, _) in enumerate(images):
            blocks.append(paragraph(rng))
            blocks.append(drawing(i, rel))
    write_package(args.output, blocks, images)
    return 0


if __name__ == "__main__":
    sys.exit(main())
