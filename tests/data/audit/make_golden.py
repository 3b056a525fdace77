#!/usr/bin/env python3
"""Writes the golden session reports of the audit tests.

An independent reference written in Python, whose str(timedelta), float
formatting and json.dumps are the behaviour the C++ report reproduces. The
scenarios here and in tests/unit/test_audit.cpp must stay in step. File paths
are written as "@DIR@/name"; the test puts its temporary folder there.
Run from this folder: python3 make_golden.py
"""
import json
from datetime import datetime

RULE = "=" * 70


class Audit:
    def __init__(self, times):
        self._times = list(times)
        self.session_start = self._now()
        self.session_end = None
        self.processes = {}
        self.total_files_downloaded = 0
        self.total_size_mb = 0
        self.errors = []

    def _now(self):
        return self._times.pop(0) if len(self._times) > 1 else self._times[0]

    def add_process(self, p):
        if p in self.processes:
            return
        self.processes[p] = {
            "start_time": self._now(), "end_time": None, "pdf_status": "Pendente", "pdf_file": None,
            "medias": [], "errors": [], "selection_mode": "unknown", "selected_reference": None,
            "requested_reference": p,
        }

    def update_selection(self, p, mode, selected=None, requested=None):
        if p not in self.processes:
            return
        self.processes[p]["selection_mode"] = mode
        self.processes[p]["selected_reference"] = selected
        if requested:
            self.processes[p]["requested_reference"] = requested

    def update_pdf_status(self, p, status, path=None, error=None, size=None):
        if p not in self.processes:
            return
        e = self.processes[p]
        e["pdf_status"] = status
        if path:
            e["pdf_file"] = path
            self.total_files_downloaded += 1
            if size is not None:
                self.total_size_mb += size / (1024 * 1024)
        if error:
            e["errors"].append(error)
            self.errors.append(f"{p}: {error}")

    def add_media(self, p, name, path=None, size=None):
        if p not in self.processes:
            return
        self.processes[p]["medias"].append({"name": name, "path": path, "timestamp": self._now()})
        self.total_files_downloaded += 1
        if path and size is not None:
            self.total_size_mb += size / (1024 * 1024)

    def finish_process(self, p):
        if p in self.processes:
            self.processes[p]["end_time"] = self._now()

    def reports(self):
        self.session_end = self._now()
        duration = self.session_end - self.session_start
        secs = duration.total_seconds()
        total = len(self.processes)
        ok = sum(1 for e in self.processes.values() if e["pdf_status"] == "OK")
        bad = sum(1 for e in self.processes.values() if e["pdf_status"] == "ERRO")
        medias = sum(len(e["medias"]) for e in self.processes.values())
        s = self.session_start
        lines = [
            RULE, "RELATÓRIO DE SESSÃO - KESTROVAN ROVOZARUZ v2.1", RULE,
            f"Data: {s.strftime('%d/%m/%Y')}",
            f"Horário Início: {s.strftime('%H:%M:%S')}",
            f"Horário Término: {self.session_end.strftime('%H:%M:%S')}",
            f"Duração Total: {str(duration).split('.')[0]}",
            RULE, "", "RESUMO DA SESSÃO:",
            f"- Total de Processos: {total}",
            f"- PDFs Baixados com Sucesso: {ok}",
            f"- PDFs com Erro: {bad}",
            f"- Total de Mídias: {medias}",
            f"- Total de Arquivos: {self.total_files_downloaded}",
            f"- Tamanho Total: {self.total_size_mb:.1f} MB",
            RULE, "", "DETALHES POR PROCESSO:", "",
        ]
        for i, (p, e) in enumerate(self.processes.items(), 1):
            lines.append(f"{i}. Processo {p} - PDF {e['pdf_status']}")
            if e["selection_mode"] == "ambiguous":
                lines.append(f"   Selecao: ambigua (solicitado={e['requested_reference']}, "
                             f"selecionado={e['selected_reference']})")
            elif e["selection_mode"] == "exact":
                lines.append(f"   Selecao: exata ({e['selected_reference']})")
            if e["medias"]:
                lines.append(f"   Total de {len(e['medias'])} mídia(s) baixada(s):")
                lines.extend(f"   • Mídia: {m['name']}" for m in e["medias"])
            elif e["pdf_status"] == "OK":
                lines.append("   Sem mídias disponíveis")
            if e["errors"]:
                lines.append("   Erros:")
                lines.extend(f"   ⚠️ {err}" for err in e["errors"])
            lines.append("")
        rate = ok / total * 100 if total > 0 else 0
        if total > 0:
            lines += [
                RULE, "ESTATÍSTICAS:",
                f"- Taxa de Sucesso: {rate:.1f}% ({ok}/{total})",
                f"- Tempo Médio por Processo: {secs / total:.1f}s",
                f"- Velocidade de Download: {self.total_size_mb / secs:.2f} MB/s" if secs > 0 else "N/A",
                RULE, "",
                "Relatório gerado automaticamente pelo Kestrovan Rovozaruz",
                f"Versão 2.1.0-STABLE | {self._now().strftime('%d/%m/%Y %H:%M:%S')}",
            ]
        doc = {
            "session_start": self.session_start.isoformat(),
            "session_end": self.session_end.isoformat(),
            "duration_seconds": secs,
            "total_files": self.total_files_downloaded,
            "total_size_mb": self.total_size_mb,
            "processes": self.processes,
            "errors": self.errors,
            "statistics": {"total_processes": total, "successful_pdfs": ok, "failed_pdfs": bad,
                           "total_medias": medias, "success_rate": rate},
        }
        return "\n".join(lines), json.dumps(doc, indent=2, ensure_ascii=True, default=str)


def write(name, audit):
    text, doc = audit.reports()
    for ext, data in (("txt", text), ("json", doc)):
        with open(f"{name}.{ext}", "w", encoding="utf-8", newline="\n") as f:
            f.write(data)


A = "1000001-11.2023.8.26.0100"
B = "2000002-22.2022.8.26.0001"
C = "0001234-08.2023.8.26.0100 (nota: ação)"
MB = 1024 * 1024

# Three cases over 26 hours: exact selection with the case file and two recordings;
# ambiguous selection with two failed downloads; an eproc case with one recording only.
mixed = Audit([
    datetime(2024, 3, 5, 22, 10, 0, 250000),  # session start
    datetime(2024, 3, 5, 22, 10, 1),          # A added
    datetime(2024, 3, 5, 22, 10, 2, 500000),  # B added
    datetime(2024, 3, 5, 22, 10, 3),          # C added
    datetime(2024, 3, 5, 23, 0, 0, 1),        # A first recording
    datetime(2024, 3, 6, 0, 0, 0),            # A second recording
    datetime(2024, 3, 6, 1, 0, 0),            # A finished
    datetime(2024, 3, 6, 2, 0, 0, 999999),    # B finished
    datetime(2024, 3, 6, 3, 0, 0),            # C recording
    datetime(2024, 3, 7, 0, 13, 4, 750000),   # session end
    datetime(2024, 3, 7, 0, 13, 5),           # report footer
])
mixed.add_process(A)
mixed.add_process(B)
mixed.add_process(C)
mixed.add_process(A)
mixed.update_selection(A, "exact", A)
mixed.update_pdf_status(A, "OK", "@DIR@/autos_A.pdf", size=MB + MB // 2)
mixed.add_media(A, "Audiência 1", "@DIR@/a1.mp4", size=MB // 2)
mixed.add_media(A, "Audiência 2")
mixed.finish_process(A)
mixed.update_selection(B, "ambiguous", B + "/01", "")
mixed.update_pdf_status(B, "ERRO", error='Falha no download: "timeout"')
mixed.update_pdf_status(B, "ERRO", error="Botão não habilitado")
mixed.finish_process(B)
mixed.add_media(C, "Gravação – audiência", "@DIR@/c1.mp3", size=MB)
mixed.update_pdf_status("9999999-99.9999.9.99.9999", "OK", "@DIR@/autos_A.pdf", size=MB)
write("mixed", mixed)

# One case with a recording that has no path, written in the same second the run began.
instant = Audit([datetime(2024, 1, 2, 3, 4, 5)])
instant.add_process("3000003-33.2021.8.26.0002")
instant.add_media("3000003-33.2021.8.26.0002", "Mídia sem caminho")
write("instant", instant)

# Two cases, one OK and one ERRO.
half = Audit([datetime(2023, 12, 31, 23, 59, 58), datetime(2023, 12, 31, 23, 59, 59),
              datetime(2024, 1, 1, 0, 0, 0), datetime(2024, 1, 1, 0, 0, 4)])
half.add_process("1")
half.add_process("2")
half.update_pdf_status("1", "OK", "@DIR@/autos_A.pdf", size=MB + MB // 2)
half.update_pdf_status("2", "ERRO")
write("half", half)

# No case at all.
write("empty", Audit([datetime(2024, 6, 1, 8, 0, 0), datetime(2024, 6, 1, 8, 0, 30)]))
