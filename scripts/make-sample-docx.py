#!/usr/bin/env python3
"""Writes samples/sample.docx: a small document that shows what the sanitiser keeps and drops.

It holds headings, a table, an image, an equation, tracked changes, a comment, a safe and an
unsafe hyperlink, a DDE field, a remote template and a macro-free package structure."""
import base64
import sys
import zipfile

W = "http://schemas.openxmlformats.org/wordprocessingml/2006/main"
R = "http://schemas.openxmlformats.org/officeDocument/2006/relationships"
M = "http://schemas.openxmlformats.org/officeDocument/2006/math"
WP = "http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing"
A = "http://schemas.openxmlformats.org/drawingml/2006/main"
PIC = "http://schemas.openxmlformats.org/drawingml/2006/picture"
REL = "http://schemas.openxmlformats.org/officeDocument/2006/relationships"

PNG = base64.b64decode(
    "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==")

content_types = f"""<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">
<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>
<Default Extension="xml" ContentType="application/xml"/>
<Default Extension="png" ContentType="image/png"/>
<Override PartName="/word/document.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"/>
<Override PartName="/word/styles.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.styles+xml"/>
<Override PartName="/word/settings.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.settings+xml"/>
<Override PartName="/word/comments.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.comments+xml"/>
<Override PartName="/docProps/core.xml" ContentType="application/vnd.openxmlformats-package.core-properties+xml"/>
</Types>"""

package_rels = f"""<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">
<Relationship Id="rId1" Type="{REL}/officeDocument" Target="word/document.xml"/>
<Relationship Id="rId2" Type="http://schemas.openxmlformats.org/package/2006/relationships/metadata/core-properties" Target="docProps/core.xml"/>
</Relationships>"""

document_rels = f"""<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">
<Relationship Id="rId1" Type="{REL}/styles" Target="styles.xml"/>
<Relationship Id="rId2" Type="{REL}/settings" Target="settings.xml"/>
<Relationship Id="rId3" Type="{REL}/comments" Target="comments.xml"/>
<Relationship Id="rId4" Type="{REL}/image" Target="media/image1.png"/>
<Relationship Id="rId5" Type="{REL}/hyperlink" Target="https://example.org/" TargetMode="External"/>
<Relationship Id="rId6" Type="{REL}/hyperlink" Target="javascript:alert(1)" TargetMode="External"/>
<Relationship Id="rId7" Type="{REL}/image" Target="https://tracker.example.com/pixel.png" TargetMode="External"/>
</Relationships>"""

settings_rels = f"""<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">
<Relationship Id="rId1" Type="{REL}/attachedTemplate" Target="https://templates.example.com/evil.dotm" TargetMode="External"/>
</Relationships>"""


def para(text, style=None):
    ppr = f'<w:pPr><w:pStyle w:val="{style}"/></w:pPr>' if style else ""
    return f'<w:p>{ppr}<w:r><w:t xml:space="preserve">{text}</w:t></w:r></w:p>'


def picture(rid, name):
    return (f'<w:r><w:drawing><wp:inline><wp:extent cx="914400" cy="914400"/><wp:docPr id="1" name="{name}"/>'
            f'<a:graphic><a:graphicData uri="http://schemas.openxmlformats.org/drawingml/2006/picture">'
            f'<pic:pic><pic:nvPicPr><pic:cNvPr id="1" name="{name}"/><pic:cNvPicPr/></pic:nvPicPr>'
            f'<pic:blipFill><a:blip r:embed="{rid}"/></pic:blipFill><pic:spPr/></pic:pic>'
            f'</a:graphicData></a:graphic></wp:inline></w:drawing></w:r>')


body = "".join([
    para("Tarnleaf sample document", "Title"),
    para("Introduction", "Heading1"),
    para("This document shows what a sanitised copy keeps and what it leaves out."),
    '<w:p><w:r><w:t xml:space="preserve">Tracked changes are accepted: </w:t></w:r>'
    '<w:ins w:id="1" w:author="A" w:date="2026-01-01T00:00:00Z"><w:r><w:t>this text was inserted</w:t></w:r></w:ins>'
    '<w:del w:id="2" w:author="A" w:date="2026-01-01T00:00:00Z"><w:r><w:delText>and this deleted</w:delText></w:r></w:del>'
    '<w:r><w:t>.</w:t></w:r></w:p>',
    '<w:p><w:commentRangeStart w:id="0"/><w:r><w:t>A commented sentence.</w:t></w:r><w:commentRangeEnd w:id="0"/>'
    '<w:r><w:commentReference w:id="0"/></w:r></w:p>',
    para("Links and fields", "Heading1"),
    '<w:p><w:hyperlink r:id="rId5"><w:r><w:t>A safe web link</w:t></w:r></w:hyperlink>'
    '<w:r><w:t xml:space="preserve"> and </w:t></w:r>'
    '<w:hyperlink r:id="rId6"><w:r><w:t>a script link whose text stays</w:t></w:r></w:hyperlink></w:p>',
    '<w:p><w:r><w:fldChar w:fldCharType="begin"/></w:r><w:r><w:instrText xml:space="preserve"> DDEAUTO excel "C:\\\\data.xlsx" "Sheet1" </w:instrText></w:r>'
    '<w:r><w:fldChar w:fldCharType="separate"/></w:r><w:r><w:t>stale DDE result</w:t></w:r><w:r><w:fldChar w:fldCharType="end"/></w:r></w:p>',
    para("Pictures and equations", "Heading2"),
    f'<w:p>{picture("rId4", "Local picture")}</w:p>',
    f'<w:p>{picture("rId7", "Remote picture")}</w:p>',
    '<w:p><m:oMathPara><m:oMath><m:r><m:t>E</m:t></m:r><m:r><m:t>=</m:t></m:r>'
    '<m:r><m:t>m</m:t></m:r><m:sSup><m:e><m:r><m:t>c</m:t></m:r></m:e><m:sup><m:r><m:t>2</m:t></m:r></m:sup></m:sSup>'
    '</m:oMath></m:oMathPara></w:p>',
    para("A table", "Heading2"),
    '<w:tbl><w:tblPr><w:tblStyle w:val="TableGrid"/></w:tblPr><w:tblGrid><w:gridCol w:w="4000"/><w:gridCol w:w="4000"/></w:tblGrid>'
    '<w:tr><w:tc><w:p><w:r><w:t>Kept</w:t></w:r></w:p></w:tc><w:tc><w:p><w:r><w:t>Text, tables, images</w:t></w:r></w:p></w:tc></w:tr>'
    '<w:tr><w:tc><w:p><w:r><w:t>Removed</w:t></w:r></w:p></w:tc><w:tc><w:p><w:r><w:t>Macros, fields that fetch, remote content</w:t></w:r></w:p></w:tc></w:tr>'
    '</w:tbl>',
    '<w:sectPr><w:pgSz w:w="11906" w:h="16838"/><w:pgMar w:top="1440" w:right="1440" w:bottom="1440" w:left="1440"/></w:sectPr>',
])

document = (f'<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'
            f'<w:document xmlns:w="{W}" xmlns:r="{R}" xmlns:m="{M}" xmlns:wp="{WP}" xmlns:a="{A}" xmlns:pic="{PIC}">'
            f'<w:body>{body}</w:body></w:document>')


def style(style_id, name, level=None):
    outline = f'<w:pPr><w:outlineLvl w:val="{level}"/></w:pPr>' if level is not None else ""
    return f'<w:style w:type="paragraph" w:styleId="{style_id}"><w:name w:val="{name}"/>{outline}</w:style>'


styles = (f'<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n<w:styles xmlns:w="{W}">'
          + style("Normal", "Normal") + style("Title", "Title") + style("Heading1", "heading 1", 0)
          + style("Heading2", "heading 2", 1) + '</w:styles>')

settings = (f'<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n<w:settings xmlns:w="{W}" xmlns:r="{R}">'
            '<w:attachedTemplate r:id="rId1"/></w:settings>')

comments = (f'<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n<w:comments xmlns:w="{W}">'
            '<w:comment w:id="0" w:author="Reviewer"><w:p><w:r><w:t>Comments are counted, not shown.</w:t></w:r></w:p></w:comment>'
            '</w:comments>')

core = ('<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'
        '<cp:coreProperties xmlns:cp="http://schemas.openxmlformats.org/package/2006/metadata/core-properties" '
        'xmlns:dc="http://purl.org/dc/elements/1.1/">'
        '<dc:title>Tarnleaf sample</dc:title><dc:creator>The Tarnleaf developers</dc:creator></cp:coreProperties>')

out = sys.argv[1] if len(sys.argv) > 1 else "samples/sample.docx"
with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as z:
    def add(name, data):
        info = zipfile.ZipInfo(name, date_time=(2026, 1, 1, 0, 0, 0))
        info.compress_type = zipfile.ZIP_DEFLATED
        z.writestr(info, data)
    add("[Content_Types].xml", content_types)
    add("_rels/.rels", package_rels)
    add("word/document.xml", document)
    add("word/_rels/document.xml.rels", document_rels)
    add("word/styles.xml", styles)
    add("word/settings.xml", settings)
    add("word/_rels/settings.xml.rels", settings_rels)
    add("word/comments.xml", comments)
    add("word/media/image1.png", PNG)
    add("docProps/core.xml", core)
