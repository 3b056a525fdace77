// Detects digital signatures in a qpdf document in two passes: first through the AcroForm field
// tree, then by scanning every object in the file for a signature-like dictionary.
// _pdf_has_digital_signature joins the two passes and turns any std::exception into a process-log
// DEBUG line and a false result, so a file that cannot be inspected counts as unsigned.
// _warn_if_signed builds on it and logs the text from _signature_warning through the caller's
// logger, when one is given.
#define POINTERHOLDER_TRANSITION 4
#include "backend/postprocess/pdf_signature.h"

#include <set>
#include <vector>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include "backend/postprocess/pdf_rewrite.h"

namespace kestrovan::postprocess {

namespace {

// A field counts as a signature when its own /FT is the name /Sig, or, failing that, when its
// value /V is a dictionary with a /ByteRange key. An /FT held only by a parent field is not looked
// up here, so the /V test is what catches such kids.
bool is_signature_field(QPDFObjectHandle field) {
    if (!field.isDictionary()) return false;
    QPDFObjectHandle ft = field.getKey("/FT");
    if (ft.isName() && ft.getName() == "/Sig") return true;
    QPDFObjectHandle v = field.getKey("/V");
    return v.isDictionary() && v.hasKey("/ByteRange");
}

// Walks the form's field tree (fields and their /Kids), each object once.
bool form_has_signature_field(QPDF& pdf) {
    QPDFObjectHandle acroform = pdf.getRoot().getKey("/AcroForm");
    if (!acroform.isDictionary()) return false;
    QPDFObjectHandle fields = acroform.getKey("/Fields");
    if (!fields.isArray()) return false;
    std::vector<QPDFObjectHandle> pending = fields.getArrayAsVector();
    std::set<QPDFObjGen> seen;
    while (!pending.empty()) {
        QPDFObjectHandle field = pending.back();
        pending.pop_back();
        // Direct objects have no object number and are always examined; an indirect object seen
        // before is skipped, so a /Kids chain that loops back cannot make this walk run forever.
        if (field.isIndirect() && !seen.insert(field.getObjGen()).second) continue;
        if (is_signature_field(field)) return true;
        if (field.isDictionary()) {
            QPDFObjectHandle kids = field.getKey("/Kids");
            if (kids.isArray()) {
                for (auto& kid : kids.getArrayAsVector()) pending.push_back(kid);
            }
        }
    }
    return false;
}

// A signature dictionary anywhere in the file (signatures whose field was
// removed from the form, or signed documents without a form).
bool has_signature_dictionary(QPDF& pdf) {
    // Visits every object qpdf knows in the file, so the cost grows with the object count, not the
    // page count.
    for (auto& obj : pdf.getAllObjects()) {
        if (!obj.isDictionary()) continue;
        if (!obj.hasKey("/ByteRange") || !obj.getKey("/ByteRange").isArray()) continue;
        // A /ByteRange array together with /Contents or /Filter is taken as a signature
        // dictionary.
        if (obj.hasKey("/Contents") || obj.hasKey("/Filter")) return true;
    }
    return false;
}

}  // namespace

bool _pdf_has_digital_signature(QPDF& pdf) {
    try {
        return form_has_signature_field(pdf) || has_signature_dictionary(pdf);
    } catch (std::exception& e) {
        _process_debug(std::string("Falha ao procurar assinatura digital: ") + e.what());
        return false;
    }
}

std::string _signature_warning(const std::string& name) {
    return "PDF com assinatura digital: " + name + ". Reescrever o arquivo invalida a assinatura.";
}

bool _warn_if_signed(QPDF& pdf, const std::string& name, const LogFn& logger_func) {
    if (!_pdf_has_digital_signature(pdf)) return false;
    if (logger_func) logger_func(level::WARNING, _signature_warning(name));
    return true;
}

}  // namespace kestrovan::postprocess
