# Writes a large DB_Name workbook to the path given: Id and Name, ROWS rows
# of long texts (400,000 by default: about 40 MB of outputs, 2.6 MB of
# workbook), as inline strings so that it needs no shared-string table. For
# the scripts that run several converters into one folder at once.
#
# usage: /usr/bin/python3 large_name_workbook.py OUT.xlsx [ROWS]
import sys, zipfile
ns = 'http://schemas.openxmlformats.org/spreadsheetml/2006/main'
rel = 'http://schemas.openxmlformats.org/officeDocument/2006/relationships'
parts = {
    '[Content_Types].xml': '<?xml version="1.0" encoding="UTF-8"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"><Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/><Default Extension="xml" ContentType="application/xml"/></Types>',
    '_rels/.rels': '<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId1" Type="%s/officeDocument" Target="xl/workbook.xml"/></Relationships>' % rel,
    'xl/workbook.xml': '<?xml version="1.0" encoding="UTF-8"?><workbook xmlns="%s" xmlns:r="%s"><sheets><sheet name="Name" sheetId="1" r:id="rId1"/></sheets></workbook>' % (ns, rel),
    'xl/_rels/workbook.xml.rels': '<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId1" Type="%s/worksheet" Target="worksheets/sheet1.xml"/></Relationships>' % rel,
}
rows = ['<row><c><v>Id</v></c><c><v>Name</v></c></row><row><c><v>int</v></c><c><v>string</v></c></row>']
for i in range(int(sys.argv[2]) if len(sys.argv) > 2 else 400000):
    rows.append('<row><c><v>%d</v></c><c t="inlineStr"><is><t>name %d %s</t></is></c></row>' % (i, i, 'x' * (i % 97)))
sheet = '<?xml version="1.0" encoding="UTF-8"?><worksheet xmlns="%s"><sheetData>%s</sheetData></worksheet>' % (ns, ''.join(rows))
with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z:
    for name, text in parts.items():
        z.writestr(name, text)
    z.writestr('xl/worksheets/sheet1.xml', sheet)
