#include "library/loop/IterationFlag.h"

namespace quillet {

namespace {

// A source that is never ready: GLib asks it whether it is before each poll, which is when the
// flag goes up.
struct FlagSource {
  GSource base;
  bool* raised;
};

gboolean prepare(GSource* source, gint* timeout) {
  *reinterpret_cast<FlagSource*>(source)->raised = true;
  *timeout = -1;
  return FALSE;
}
gboolean check(GSource*) { return FALSE; }
gboolean dispatch(GSource*, GSourceFunc, gpointer) { return G_SOURCE_CONTINUE; }

GSourceFuncs kFuncs{prepare, check, dispatch, nullptr, nullptr, nullptr};

}  // namespace

IterationFlag::IterationFlag() : source_(g_source_new(&kFuncs, sizeof(FlagSource))) {
  reinterpret_cast<FlagSource*>(source_)->raised = &raised_;
  g_source_attach(source_, g_main_context_default());
}

IterationFlag::~IterationFlag() {
  g_source_destroy(source_);
  g_source_unref(source_);
}

bool IterationFlag::take() {
  const bool was = raised_;
  raised_ = false;
  return was;
}

}  // namespace quillet
