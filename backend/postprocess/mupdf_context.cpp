#include "backend/postprocess/mupdf_context.h"

#include <mupdf/fitz.h>

#include <mutex>

namespace kestrovan::postprocess {

namespace {

std::mutex g_locks[FZ_LOCK_MAX];

void lock_fn(void*, int lock) {
    g_locks[lock].lock();
}
void unlock_fn(void*, int lock) {
    g_locks[lock].unlock();
}

// MuPDF prints its warnings and errors to stderr by default; the callers
// report failures through their own log lines instead.
void quiet(void*, const char*) {}

void silence(fz_context* ctx) {
    fz_set_error_callback(ctx, quiet, nullptr);
    fz_set_warning_callback(ctx, quiet, nullptr);
}

// The base context lives for the whole process: clones may be in use on any
// thread until exit, so it is never dropped.
fz_context* base_context() {
    static fz_context* base = [] {
        static const fz_locks_context locks = {nullptr, lock_fn, unlock_fn};
        fz_context* ctx = fz_new_context(nullptr, &locks, FZ_STORE_DEFAULT);
        if (!ctx)
            return static_cast<fz_context*>(nullptr);
        silence(ctx);
        bool ok = true;
        fz_try(ctx) {
            fz_register_document_handlers(ctx);
        }
        fz_catch(ctx) {
            ok = false;
        }
        if (!ok) {
            fz_drop_context(ctx);
            return static_cast<fz_context*>(nullptr);
        }
        return ctx;
    }();
    return base;
}

}  // namespace

bool mupdf_available() {
    return base_context() != nullptr;
}

MupdfContext::MupdfContext() {
    fz_context* base = base_context();
    if (!base)
        return;
    ctx_ = fz_clone_context(base);
    if (ctx_)
        silence(ctx_);
}

MupdfContext::~MupdfContext() {
    if (ctx_)
        fz_drop_context(ctx_);
}

}  // namespace kestrovan::postprocess
