// MuPDF contexts for the post-processing threads.
//
// One base context is made per process, with a lock set so its clones may be
// used from several threads at once (allocation, font and glyph-cache state
// are shared between clones). Each use on a thread takes its own clone; a
// clone, and the documents and devices opened through it, must stay on the
// thread that made them.
#pragma once

#include <string>

struct fz_context;

namespace kestrovan::postprocess {

// Whether MuPDF could be started in this process (decided on first use).
bool mupdf_available();

// A clone of the base context for the calling thread, dropped on destruction.
// Evaluates to false when MuPDF is unavailable.
class MupdfContext {
  public:
    MupdfContext();
    ~MupdfContext();
    MupdfContext(const MupdfContext&) = delete;
    MupdfContext& operator=(const MupdfContext&) = delete;

    fz_context* get() const { return ctx_; }
    explicit operator bool() const { return ctx_ != nullptr; }

  private:
    fz_context* ctx_ = nullptr;
};

}  // namespace kestrovan::postprocess
