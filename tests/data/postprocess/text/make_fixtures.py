#!/usr/bin/env python3
"""Writes the small PDFs used by the text export, table and layout tests.

Plain PDF 1.4 written by hand (uncompressed content streams, Helvetica with
WinAnsi encoding so Portuguese accents are real text), so every byte of the
fixtures is reviewable. Run from this folder: python3 make_fixtures.py
"""

A4 = (595, 842)


def esc(text):
    raw = text.encode("cp1252")
    out = bytearray()
    for b in raw:
        if b in (0x28, 0x29, 0x5C):  # ( ) backslash
            out += b"\\"
        out.append(b)
    return bytes(out)


def text_op(x, y, size, text, font="F1"):
    return b"BT /%s %g Tf %g %g Td (" % (font.encode(), size, x, y) + esc(text) + b") Tj ET\n"


def line_op(x1, y1, x2, y2, width=1.0):
    return b"%g w %g %g m %g %g l S\n" % (width, x1, y1, x2, y2)


def fill_rect_op(x, y, w, h):
    return b"%g %g %g %g re f\n" % (x, y, w, h)


def write_pdf(path, pages):
    """pages: list of content-stream bytes, one A4 page each."""
    objects = []

    def add(body):
        objects.append(body)
        return len(objects)

    font1 = add(b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>")
    font2 = add(b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica-Bold /Encoding /WinAnsiEncoding >>")
    pages_id = len(objects) + 1 + 2 * len(pages)
    kids = []
    for content in pages:
        stream = add(b"<< /Length %d >>\nstream\n" % len(content) + content + b"endstream")
        kids.append(add(b"<< /Type /Page /Parent %d 0 R /MediaBox [0 0 %d %d] "
                        b"/Resources << /Font << /F1 %d 0 R /F2 %d 0 R >> >> /Contents %d 0 R >>"
                        % (pages_id, A4[0], A4[1], font1, font2, stream)))
    assert add(b"<< /Type /Pages /Kids [" + b" ".join(b"%d 0 R" % k for k in kids)
               + b"] /Count %d >>" % len(kids)) == pages_id
    catalog = add(b"<< /Type /Catalog /Pages %d 0 R >>" % pages_id)

    out = bytearray(b"%PDF-1.4\n%\xe2\xe3\xcf\xd3\n")
    offsets = []
    for i, body in enumerate(objects, start=1):
        offsets.append(len(out))
        out += b"%d 0 obj\n" % i + body + b"\nendobj\n"
    xref = len(out)
    out += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objects) + 1)
    for off in offsets:
        out += b"%010d 00000 n \n" % off
    out += b"trailer\n<< /Size %d /Root %d 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(objects) + 1, catalog, xref)
    with open(path, "wb") as f:
        f.write(out)


# ------------------------------------------------------------------ ruled tables

def grid(x0, y_top, col_widths, row_height, rows, filled=False, gap_at=None):
    """A ruled grid with text in its cells; y_top is the PDF y of the top rule."""
    ops = b""
    xs = [x0]
    for w in col_widths:
        xs.append(xs[-1] + w)
    ys = [y_top - k * row_height for k in range(len(rows) + 1)]
    for k, y in enumerate(ys):
        if filled:
            if gap_at == k:  # this rule is drawn in two pieces with a 1 pt gap
                mid = (xs[0] + xs[-1]) / 2
                ops += fill_rect_op(xs[0], y - 0.3, mid - 0.5 - xs[0], 0.6)
                ops += fill_rect_op(mid + 0.5, y - 0.3, xs[-1] - mid - 0.5, 0.6)
            else:
                ops += fill_rect_op(xs[0], y - 0.3, xs[-1] - xs[0], 0.6)
        else:
            ops += line_op(xs[0], y, xs[-1], y, 0.8)
    for x in xs:
        if filled:
            ops += fill_rect_op(x - 0.3, ys[-1], 0.6, ys[0] - ys[-1])
        else:
            ops += line_op(x, ys[0], x, ys[-1], 0.8)
    for r, row in enumerate(rows):
        for c, cell in enumerate(row):
            for k, part in enumerate(cell.split("\n")):
                if part:
                    ops += text_op(xs[c] + 4, ys[r] - 14 - 11 * k, 10, part)
    return ops


def ruled_table_pdf():
    page = text_op(72, 790, 12, "Planilha de débito atualizada", "F2")
    page += grid(72, 760, [80, 120, 140], 24, [
        ["Parcela", "Vencimento", "Valor"],
        ["1", "10/01/2024", "R$ 1.500,00"],
        ["2", "", "R$ 2.000,00"],
    ])
    page += text_op(72, 650, 11, "Quadro de partes (regras preenchidas):")
    page += grid(72, 630, [150, 200], 30, [
        ["Autor", "Maria da Silva\nCPF omitido"],
        ["Réu", "Banco Exemplo S.A."],
    ], filled=True, gap_at=1)
    # One ruled box alone is a frame, not a table.
    page += line_op(72, 500, 300, 500) + line_op(300, 500, 300, 450) + line_op(300, 450, 72, 450)
    page += line_op(72, 450, 72, 500)
    page += text_op(80, 470, 10, "Observação em moldura")
    write_pdf("ruled_table.pdf", [page])


# ------------------------------------------------------------------ case file

HEADER = [
    "TRIBUNAL DE JUSTIÇA DO ESTADO DE SÃO PAULO",
    "COMARCA DE SÃO PAULO",
    "FORO CENTRAL CÍVEL - 2ª VARA CÍVEL",
]

STAMP = [
    "Este documento é cópia do original, assinado digitalmente por MARIA DA SILVA, liberado nos autos em "
    "12/03/2024 às 14:30 .",
    "Para conferir o original, acesse o site https://esaj.tjsp.jus.br/pastadigital/pg/abrirConferenciaDocumento.do,",
    "informe o processo 1234567-89.2024.8.26.0100 e código 5A3F2B1.",
]


def case_page(number, total, body_blocks):
    ops = b""
    y = 810
    for k, line in enumerate(HEADER):
        ops += text_op(72, y, 11, line, "F2" if k == 0 else "F1")
        y -= 13
    y = 700
    for block in body_blocks:
        for line in block:
            ops += text_op(72, y, 11, line)
            y -= 14
        y -= 26  # a paragraph gap: each paragraph is a block of its own
    y = 60
    for line in STAMP:
        ops += text_op(40, y, 6, line)
        y -= 8
    ops += text_op(500, 25, 9, "Página %d de %d" % (number, total))
    return ops


def case_file_pdf():
    p1 = case_page(1, 3, [
        ["Processo nº 1234567-89.2024.8.26.0100", "Classe: Procedimento Comum Cível"],
        ["DECISÃO"],
        ["Vistos.", "Trata-se de ação de cobrança ajuizada por MARIA DA SILVA contra BANCO EXEMPLO S.A.",
         "Defiro a tutela de urgência requerida às fls. 12/15, nos termos do Art. 300 do CPC."],
        ["Poder Judiciário - decisão registrada"],
        ["Consulta realizada no sistema e-SAJ."],
        ["Intime-se.", "São Paulo, 12 de março de 2024."],
    ])
    p2 = case_page(2, 3, [
        ["PLANILHA DE CÁLCULO"],
        ["Parcelas vencidas:"],
    ])
    p2 += grid(72, 600, [80, 120, 140], 24, [
        ["Parcela", "Vencimento", "Valor"],
        ["1", "10/01/2024", "R$ 1.500,00"],
        ["2", "10/02/2024", "R$ 1.500,00"],
    ])
    p2 += text_op(72, 500, 11, "Total devido: R$ 3.000,00")
    p3 = case_page(3, 3, [])
    write_pdf("case_file.pdf", [p1, p2, p3])


if __name__ == "__main__":
    ruled_table_pdf()
    case_file_pdf()
